#include "sim/soc/i80321/i80321_aau.h"

#include <cstring>
#include <vector>

namespace sim::i80321 {

Aau::~Aau()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
}

void
Aau::update()
{
	if (!set_source)
		return;
	set_source(SRC_EOT, (asr & ASR_EOT) != 0);
	set_source(SRC_EOC, (asr & ASR_EOC) != 0);
	set_source(SRC_ERR, (asr & ASR_MA) != 0);
}

bool
Aau::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ACR: *val = acr; return true;
	case ASR: *val = asr; return true;
	case ANDAR: *val = andar; return true;
	default: return false;
	}
}

bool
Aau::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ACR:
		acr = val & ACR_ENABLE;
		if (acr && !(asr & ASR_ACTIVE))
			start();
		return true;
	case ASR:
		// The cause bits clear where written; the active bit stays.
		asr &= ~(val & (ASR_MA | ASR_EOT | ASR_EOC));
		update();
		return true;
	case ANDAR:
		if (asr & ASR_ACTIVE)
			return false;
		andar = val;
		return true;
	default:
		return false;
	}
}

// The chain runs for the time its bytes take; its effect shows at the end.
void
Aau::start()
{
	asr |= ASR_ACTIVE;
	chains++;
	uint64_t ps = 0;
	for (uint32_t pa = andar; pa != 0;) {
		uint32_t w[8];
		bool ok = true;
		for (unsigned i = 0; i < 8 && ok; i++)
			ok = m_.ram.read32(pa + 4 * i, &w[i]);
		if (!ok)
			break;
		ps += ps_per_descriptor + (uint64_t)w[6] * ps_per_byte;
		pa = w[0];
	}
	event_ = m_.clock.schedule(m_.clock.now() + ps / 1000, [this] {
		event_ = 0;
		finish();
	});
}

bool
Aau::reaches(uint32_t pa, uint32_t len) const
{
	if (!m_.ram.contains(pa, len))
		return false;
	return abort_page == 0 || pa + len <= abort_page || pa >= abort_page + 4096;
}

// One descriptor: the destination built from block 1 (a fill word or a
// direct copy) and every further block XORed in. False on a master abort
// (an address outside memory).
bool
Aau::run_descriptor(uint32_t pa, uint32_t *next, uint32_t *dcp)
{
	// Next, sources 1-4, destination, count, control; sources 5-8 after
	// them in the extended form.
	uint32_t w[12] = {};
	for (unsigned i = 0; i < 8; i++)
		if (!m_.ram.read32(pa + 4 * i, &w[i]))
			return false;
	const uint32_t dc = w[7];
	const unsigned nblocks = (dc & DC_EXTENDED) ? 8 : 4;
	if (nblocks == 8)
		for (unsigned i = 8; i < 12; i++)
			if (!m_.ram.read32(pa + 4 * i, &w[i]))
				return false;
	*next = w[0];
	*dcp = dc;
	const uint32_t sar[8] = {w[1], w[2], w[3], w[4], w[8], w[9], w[10], w[11]};
	const uint32_t dar = w[5], bc = w[6];
	descriptors++;

	std::vector<uint8_t> out(bc);
	for (unsigned k = 0; k < nblocks; k++) {
		const uint32_t cmd = (dc >> (1 + 3 * k)) & 7;
		if (cmd == BLOCK_NULL)
			continue;
		if (k == 0 && cmd == BLOCK_FILL) {
			for (uint32_t i = 0; i < bc; i++)
				out[i] = (uint8_t)(sar[0] >> (8 * (i % 4)));
			continue;
		}
		if (!((k == 0 && cmd == BLOCK_DIRECT) || (k > 0 && cmd == BLOCK_XOR)))
			m_.fatal("aau: block %u command %u is not one the driver gives", k + 1, cmd);
		if (!reaches(sar[k], bc))
			return false;
		const uint8_t *src = m_.ram.host(sar[k]);
		if (k == 0)
			memcpy(out.data(), src, bc);
		else
			for (uint32_t i = 0; i < bc; i++)
				out[i] ^= src[i];
	}
	if (dc & DC_DWE) {
		if (!reaches(dar, bc))
			return false;
		memcpy(m_.ram.host(dar), out.data(), bc);
		bytes += bc;
	}
	return true;
}

void
Aau::finish()
{
	uint32_t last_dc = 0;
	for (uint32_t pa = andar; pa != 0;) {
		uint32_t next = 0, dc = 0;
		if (!run_descriptor(pa, &next, &dc)) {
			asr |= ASR_MA;
			break;
		}
		last_dc = dc;
		if ((dc & DC_IE) && next != 0)
			asr |= ASR_EOT;
		pa = next;
	}
	if (!(asr & ASR_MA) && (last_dc & DC_IE))
		asr |= ASR_EOC;
	asr &= ~(uint32_t)ASR_ACTIVE;
	update();
}

} // namespace sim::i80321
