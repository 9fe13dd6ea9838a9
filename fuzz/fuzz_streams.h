#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "patch_engine.h"

// Report lines captured in memory, both streams in one, in the order written.
class memory_report {
   public:
    memory_report() : stream_(open_memstream(&data_, &size_)) {
        if (stream_ == nullptr) std::abort();
    }
    ~memory_report() {
        std::fclose(stream_);
        std::free(data_);
    }
    memory_report(const memory_report&) = delete;
    memory_report& operator=(const memory_report&) = delete;

    mkvesa::report_streams streams() const { return {stream_, stream_}; }
    std::string text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};
