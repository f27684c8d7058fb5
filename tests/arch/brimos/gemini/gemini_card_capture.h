// What the stack was handed in the card tests that need no more: the
// frames' lengths and whether each held the pattern the board's hook
// sends (byte i = i after the addresses). One test file per program
// includes it.
#pragma once

#include "sys/types.h"
#include "sys/mbuf.h"

struct ifnet;

namespace {

// What the stack was handed: the frames' lengths and whether each held
// the pattern the board's hook sends.
struct delivered {
	int	count;
	int	len[64];
	bool	pattern_ok[64];
} got;

void
capture_input(struct ifnet *, struct mbuf *m)
{
	if (got.count < 64) {
		const int n = m->m_pkthdr.len;
		bool ok = true;
		uint8_t b[2048];
		m_copydata(m, 0, n < 2048 ? n : 2048, b);
		for (int i = 12; i < n && i < 2048; i++)
			if (b[i] != (uint8_t)i)
				ok = false;
		got.len[got.count] = n;
		got.pattern_ok[got.count] = ok;
	}
	got.count++;
	m_freem(m);
}

} // namespace
