// Utility kit of the device platform: AES-128-CBC, Base64, a small XML page
// builder for outgoing documents and two lookups on parsed IXML documents.
#ifndef UTILKIT_UTILKIT_H
#define UTILKIT_UTILKIT_H

#include <stddef.h>

#include <ixml.h>

#ifdef __cplusplus
extern "C" {
#endif

// AES-128 in CBC mode without padding: the input is filled with zero bytes up
// to a multiple of 16 (an input that is already one gets no extra block).
// Both answer 0 with the result in `out`, -1 on a bad argument, an output area
// smaller than the filled length, or a cipher failure. Decryption takes a
// length that is a multiple of 16.
int utkAes128CbcEncrypt(const unsigned char* in, int inLen, const unsigned char* key, const unsigned char* iv,
                        unsigned char* out, int outSize);
int utkAes128CbcDecrypt(const unsigned char* in, int inLen, const unsigned char* key, const unsigned char* iv,
                        unsigned char* out, int outSize);

// Standard Base64 (RFC 4648 alphabet, '=' padding). The encoder writes the
// text and its terminator into `out` and answers the text length, or -1 when
// the text and terminator do not fit. The decoder answers the number of bytes
// written, 0 for an empty text, or -1 for text that is not Base64 or bytes
// that do not fit in `outSize`.
int utkBase64Encode(const unsigned char* in, int inLen, char* out, int outSize);
int utkBase64Decode(const char* in, int inLen, unsigned char* out, int outSize);

// XML page builder. The caller owns the state (zeroed before use) and the
// output area; the area always holds a terminated document prefix. Pages are
// XML 1.0 in UTF-8 (the only version and encoding taken) and are written
// without a declaration, which for them says nothing more. Element
// names must be XML names; text is escaped. Every call answers 0, or -1 when
// its argument is bad, an element does not fit (the area then keeps the text
// written before the call) or the page already failed.
enum {
    CGI_PAGE_MAX_DEPTH = 16,
    CGI_PAGE_MAX_NAME = 64
};

typedef struct CGIPage {
    char* buf;
    size_t size;
    size_t len;
    int depth;
    int failed;
    char open[CGI_PAGE_MAX_DEPTH][CGI_PAGE_MAX_NAME];
} CGIPage;

int initCGIPage(CGIPage* page, const char* version, const char* encoding, char* out, int outSize);
// `attrs` lists name and value texts in pairs and ends with a null entry;
// null for an element without attributes.
int cgiAddBlockStart(CGIPage* page, const char* name, const char* const* attrs);
int cgiAddBlockEnd(CGIPage* page, const char* name);
int cgiAddStrTag(CGIPage* page, const char* name, const char* text);
int cgiAddIntTag(CGIPage* page, const char* name, int value);

// The first element with that local name at or below `node`, depth first in
// document order; null when there is none.
IXML_Node* xml_getfirstchildnode_bylocalname(IXML_Node* node, const char* localName);
// The text of the first element with that local name below `node` ("" for an
// element without text); null when there is none.
const char* xml_getfirsttagval_bylocalname(IXML_Node* node, const char* localName);

#ifdef __cplusplus
}
#endif

#endif
