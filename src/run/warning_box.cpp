#include "run/warning_box.h"

#include "host/host.h"
#include "host/log.h"

void showBox(const char *text, const char *caption, bool systemModal)
{
    if (!hostDesktopVisible()) {
        logPrintf("the box \"%s\" cannot be shown: this process has no desktop a person sees\n",
                  text);
        return;
    }
    hostMessageBox(text, caption, systemModal);
}
