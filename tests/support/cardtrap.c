/* Installed as libOstrel.so in the clean-environment run: a card library that only tells that it
 * was loaded, by creating the file named by $TQM540_CARD_TRAP. A test that reaches for the card
 * library instead of its simulated card trips it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void cardTrapLoaded(void)
{
    const char *marker = getenv("TQM540_CARD_TRAP");
    if (marker && *marker) {
        int fd = open(marker, O_WRONLY | O_CREAT, 0600);
        if (fd >= 0)
            close(fd);
    }
}
