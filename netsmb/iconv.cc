// Pass-through conversion: names travel in the bytes the user gave.

#include "sys/types.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "netsmb/iconv.h"

// Copies text and memory without changing a byte. iconv_open reports success but stores no handle,
// so callers such as smb_vc_create must start with a null one; the two helpers then copy directly
// and skip iconv_conv.
int
iconv_open(const char *, const char *, void **)
{
	return 0;
}

int
iconv_close(void *)
{
	return 0;
}

int
iconv_conv(void *, const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
	// A null input is a successful no-op, which is how both helpers make their first call.
	if (inbuf == nullptr || *inbuf == nullptr)
		return 0;
	const size_t n = *inbytesleft;
	// All or nothing: on E2BIG no pointer or count has moved.
	if (n > *outbytesleft)
		return E2BIG;
	memcpy(*outbuf, *inbuf, n);
	*outbytesleft -= n;
	*inbuf += n;
	*outbuf += n;
	*inbytesleft = 0;
	return 0;
}

char *
iconv_convstr(void *handle, char *dst, const char *src, size_t size)
{
	if (handle == nullptr) {
		strlcpy(dst, src, size);
		return dst;
	}
	char *p = dst;
	size_t inlen = strlen(src), outlen = inlen;
	if (iconv_conv(handle, nullptr, nullptr, &p, &outlen) != 0)
		return nullptr;
	if (iconv_conv(handle, &src, &inlen, &p, &outlen) != 0)
		return nullptr;
	*p = '\0';
	return dst;
}

void *
iconv_convmem(void *handle, void *dst, const void *src, size_t size)
{
	if (size == 0)
		return dst;
	if (handle == nullptr) {
		memcpy(dst, src, size);
		return dst;
	}
	const char *s = (const char *)src;
	char *d = (char *)dst;
	size_t inlen = size, outlen = size;
	if (iconv_conv(handle, nullptr, nullptr, &d, &outlen) != 0)
		return nullptr;
	if (iconv_conv(handle, &s, &inlen, &d, &outlen) != 0)
		return nullptr;
	return dst;
}

// The list must end in a null pointer; names match exactly, case included.
int
iconv_lookupcp(const char **list, const char *name)
{
	for (; *list != nullptr; list++)
		if (strcmp(*list, name) == 0)
			return 0;
	return ENOENT;
}
