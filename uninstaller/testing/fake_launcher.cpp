// A launcher as a process snapshot sees it: a program whose version information carries a
// product name, waiting until it is killed. Test-only.
#include <unistd.h>

int main() {
    for (;;)
        ::pause();
}
