#include "host/win/wide.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

wchar_t *wideFromUtf8(const char *text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (n <= 0)
        return NULL;
    wchar_t *wide = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (!wide)
        return NULL;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n) != n) {
        free(wide);
        return NULL;
    }
    return wide;
}

char *utf8FromWide(const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, NULL, 0, NULL, NULL);
    if (n <= 0)
        return NULL;
    char *out = (char *)malloc((size_t)n);
    if (!out)
        return NULL;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out, n, NULL, NULL) != n) {
        free(out);
        return NULL;
    }
    return out;
}

bool utf8IntoBuffer(const wchar_t *text, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = 0;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, NULL, 0, NULL, NULL);
    if (n <= 0 || (size_t)n > size)
        return false;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out, n, NULL, NULL) != n) {
        out[0] = 0;
        return false;
    }
    return true;
}

void freeWipedWide(wchar_t *text)
{
    if (text)
        SecureZeroMemory(text, wcslen(text) * sizeof(wchar_t));
    free(text);
}

void freeWiped(char *text)
{
    if (text)
        SecureZeroMemory(text, strlen(text));
    free(text);
}

bool systemMessageText(const wchar_t *message, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = 0;
    char *text = message ? utf8FromWide(message) : NULL;
    if (!text)
        return false;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.'))
        n--;
    if (n >= size) {
        n = size - 1;
        // Never half a character: back off over the continuation bytes.
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(out, text, n);
    out[n] = 0;
    free(text);
    return n > 0;
}

bool systemErrorMessage(unsigned long code, unsigned long language, char *out, size_t size)
{
    wchar_t *message = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, (DWORD)code, (DWORD)language, (LPWSTR)&message, 0, NULL);
    bool ok = n > 0 && systemMessageText(message, out, size);
    LocalFree(message);
    return ok;
}
