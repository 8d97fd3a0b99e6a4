/*
 * Writes text straight to standard output and turns Ctrl-C into a search cancel, once through the
 * Windows console calls and once through POSIX.
 */
#include "Console.h"

#include "lostpart/lostpart.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace recover {

#ifdef _WIN32

void Print(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

void CancelSearchOnInterrupt() {
    SetConsoleCtrlHandler(
        [](DWORD event) -> BOOL {
            // FALSE hands other events, such as closing the window, to the next handler. Windows
            // runs this on a separate thread, beside the search.
            if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
            SearchCancel();
            return TRUE;
        },
        TRUE);
}

#else

void Print(std::string_view text) {
    while (!text.empty()) {
        // A write may take only part of the text, so the loop goes on with the rest.
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void CancelSearchOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = [](int) { SearchCancel(); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

#endif

}  // namespace recover
