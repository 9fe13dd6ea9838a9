/* The floor of a conversion run: only the I/O no run can avoid. Copies each
 * SOURCE to its TARGET in one read and one write, and writes LINES report
 * lines to standard output, one write each, as the programs do.
 *
 *   floor LINES SOURCE TARGET [SOURCE TARGET]...
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static char buffer[65536];

int main(int argc, char** argv) {
    static const char line[] = "Patching register save area 1 at 1234\n";
    long lines = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    for (int k = 2; k + 1 < argc; k += 2) {
        int source = open(argv[k], O_RDONLY);
        if (source < 0) return 1;
        ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0 || close(source) != 0) return 1;
        int target = open(argv[k + 1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (target < 0 || write(target, buffer, (size_t)got) != got || close(target) != 0) return 1;
    }
    for (long n = 0; n < lines; ++n) {
        if (write(1, line, sizeof line - 1) < 0) return 1;
    }
    return 0;
}
