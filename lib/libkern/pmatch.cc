// Shell-style pattern matching: *, ? and bracket expressions.

#include "lib/libkern/libkern.h"

int
pmatch(const char *string, const char *pattern, const char **estr)
{
	const unsigned char *s = (const unsigned char *)string;
	const unsigned char *p = (const unsigned char *)pattern;

	for (;;) {
		if (*p == '\0') {
			if (estr != nullptr)
				*estr = (const char *)s;
			return *s == '\0' ? 2 : 1;
		}
		unsigned char c = *p++;
		switch (c) {
		case '*': {
			if (*p == '\0') {
				while (*s != '\0')
					s++;
				if (estr != nullptr)
					*estr = (const char *)s;
				return 2;
			}
			const char *held = estr != nullptr ? *estr : nullptr;
			const char *prefix_end = nullptr;
			bool prefix = false;
			for (;; s++) {
				const char *e = nullptr;
				int r = pmatch((const char *)s, (const char *)p, &e);
				if (r == 2) {
					if (estr != nullptr)
						*estr = e;
					return 2;
				}
				if (r == -1)
					return -1;
				if (r == 1) {
					prefix = true;
					prefix_end = e;
				}
				if (*s == '\0')
					break;
			}
			if (estr != nullptr)
				*estr = prefix ? prefix_end : held;
			return prefix ? 1 : 0;
		}
		case '?':
			if (*s == '\0')
				return 0;
			break;
		case '[': {
			bool negate = false;
			if (*p == '^') {
				negate = true;
				p++;
			}
			const unsigned char *end = p;
			while (*end != '\0' && *end != ']')
				end++;
			if (*end == '\0')
				return -1;
			if (*s == '\0')
				return 0;
			bool hit = false;
			for (const unsigned char *m = p; m < end && !hit;) {
				if (m + 2 < end && m[1] == '-') {
					hit = m[0] <= *s && *s <= m[2];
					m += 3;
				} else {
					hit = *m == *s;
					m++;
				}
			}
			if (hit == negate)
				return 0;
			p = end + 1;
			break;
		}
		default:
			if (*s != c)
				return 0;
			break;
		}
		s++;
		if (estr != nullptr)
			*estr = (const char *)s;
	}
}
