// The console captured in memory, for the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libc_console.h"

// Report lines captured in memory while the object lives, both streams in
// one, in the order written. One at a time.
class memory_report {
   public:
    memory_report() : stream_(open_memstream(&data_, &size_)) {
        if (stream_ == nullptr) std::abort();
        mkvesa::platform::redirect_console(stream_, stream_);
    }
    ~memory_report() {
        mkvesa::platform::redirect_console(stdout, stderr);
        std::fclose(stream_);
        std::free(data_);
    }
    memory_report(const memory_report&) = delete;
    memory_report& operator=(const memory_report&) = delete;

    std::string text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};
