#include "host/text_escape.h"

static const char hex[] = "0123456789ABCDEF";

static size_t putEscaped(char *out, unsigned char c)
{
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex[c >> 4];
    out[3] = hex[c & 0xF];
    return 4;
}

// The length of the valid UTF-8 sequence that starts at s (n bytes left), 0
// when none does: no overlong forms, no surrogates, nothing above U+10FFFF.
static size_t utf8SequenceLength(const unsigned char *s, size_t n)
{
    unsigned char c = s[0];
    unsigned char secondMin = 0x80, secondMax = 0xBF;
    size_t length;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            secondMin = 0xA0;
        if (c == 0xED)
            secondMax = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            secondMin = 0x90;
        if (c == 0xF4)
            secondMax = 0x8F;
    } else {
        return 0;
    }
    if (n < length || s[1] < secondMin || s[1] > secondMax)
        return 0;
    for (size_t k = 2; k < length; k++)
        if (s[k] < 0x80 || s[k] > 0xBF)
            return 0;
    return length;
}

size_t escapeControlInto(char *out, const char *text, size_t len)
{
    const unsigned char *in = (const unsigned char *)text;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        unsigned char c = in[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                o += putEscaped(out + o, c);
            else
                out[o++] = (char)c;
            i++;
            continue;
        }
        size_t n = utf8SequenceLength(in + i, len - i);
        if (n == 0) {
            // A stray byte: 0x80-0x9F would be a C1 control to a terminal
            // that reads 8-bit controls.
            if (c <= 0x9F)
                o += putEscaped(out + o, c);
            else
                out[o++] = (char)c;
            i++;
        } else if (n == 2 && c == 0xC2 && in[i + 1] <= 0x9F) {
            // U+0080-U+009F: the C1 controls as UTF-8 (U+009B is CSI).
            o += putEscaped(out + o, c);
            o += putEscaped(out + o, in[i + 1]);
            i += 2;
        } else {
            for (size_t k = 0; k < n; k++)
                out[o++] = (char)in[i + k];
            i += n;
        }
    }
    return o;
}
