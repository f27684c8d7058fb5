// Character-set conversion for the requester. No converter is ever opened
// here: a null handle means an unchanged copy, and callers rely on that.
#ifndef _NETSMB_ICONV_H_
#define _NETSMB_ICONV_H_

#include "sys/types.h"

int	iconv_open(const char *, const char *, void **);
int	iconv_close(void *);
int	iconv_conv(void *, const char **, size_t *, char **, size_t *);
char	*iconv_convstr(void *, char *, const char *, size_t);
void	*iconv_convmem(void *, void *, const void *, size_t);
int	iconv_lookupcp(const char **, const char *);

#endif
