// FNV-1a over 32 bits: the digest the test programs print of what they
// read, write or send. The host side's twin is fnv1a() in
// tests/tools/hostpeer/fnv.py.
#pragma once
#include <stdint.h>

#define FNV1A_INIT 2166136261u

// One step: h with the value v folded in (a byte, or a whole word where a
// program hashes words).
static inline uint32_t
fnv1a_step(uint32_t h, uint32_t v)
{
	return (h ^ v) * 16777619u;
}

// h carried on over the n bytes at p.
static inline uint32_t
fnv1a(uint32_t h, const void *p, int n)
{
	const uint8_t *b = (const uint8_t *)p;
	for (int i = 0; i < n; i++)
		h = fnv1a_step(h, b[i]);
	return h;
}
