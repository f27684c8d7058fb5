// Both Xceive firmware parsers against mutated files, a bounded run with a
// fixed seed: whatever the bytes, a parse succeeds with images that lie
// inside the file or fails with its error, and every upload program ends.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/xc3028var.h"
#include "dev/i2c/xc5kvar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/i2c/i2c_env.h"
#include "xceive_fw.h"

namespace {

uint32_t seed = 0x9e3779b9;

uint32_t
rnd()
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

int
reset_cb(void *)
{
	return rnd() % 8 == 0 ? EIO : 0;
}

// A copy of src, cut short or with a few bytes changed; its length out.
uint8_t *
mutate(const uint8_t *src, size_t n, size_t *outlen)
{
	uint8_t *b = (uint8_t *)kmem_alloc(n, KM_SLEEP);
	memcpy(b, src, n);
	const int edits = 1 + (int)(rnd() % 4);
	for (int i = 0; i < edits; i++) {
		// Most edits hit the header and the first entries.
		const size_t at = rnd() % 2 == 0 ? rnd() % MIN(n, (size_t)64) : rnd() % n;
		b[at] = rnd() % 3 == 0 ? (uint8_t)rnd() : (uint8_t)(b[at] ^ (1u << (rnd() % 8)));
	}
	*outlen = rnd() % 4 == 0 ? rnd() % (n + 1) : n;
	return b;
}

} // namespace

KTEST(xceive_fuzz, mutated_firmware_files)
{
	seed = ktest_seed(seed);
	i2c_boot();
	KASSERT(iic_acquire_bus(&i2c_twsi.sc_i2c, 0) == 0);
	int parsed = 0, refused = 0;
	for (int round = 0; round < 400; round++) {
		size_t len;
		const size_t full = sizeof(fw_good);
		uint8_t *b = mutate(fw_good, full, &len);
		struct xc3028 xc;
		memset(&xc, 0, sizeof(xc));
		xc.i2c = &i2c_twsi.sc_i2c;
		xc.i2c_addr = 0x62;
		xc.reset = reset_cb;
		const int error = xc3028_parse_fw(&xc, b, len);
		KT_EXPECT(error == 0 || error == EINVAL || error == ENXIO);
		if (error != 0) {
			KT_EXPECT(xc.fw == nullptr && xc.nfw == 0);
			refused++;
		} else {
			parsed++;
			size_t total = 0;
			for (unsigned i = 0; i < xc.nfw; i++) {
				if (xc.fw[i].data == nullptr)
					continue;
				KT_EXPECT(xc.fw[i].data_size > 0);
				total += xc.fw[i].data_size;
				const int e = xc3028_upload_fw(&xc, &xc.fw[i]);
				KT_EXPECT(e == 0 || e == EINVAL || e == EIO);
			}
			KT_EXPECT(total <= len);
			for (unsigned i = 0; i < xc.nfw; i++)
				if (xc.fw[i].data != nullptr)
					kmem_free(xc.fw[i].data, xc.fw[i].data_size);
			if (xc.fw != nullptr)
				kmem_free(xc.fw, xc.nfw * sizeof(*xc.fw));
		}
		kmem_free(b, full);

		uint8_t *k = mutate(fw_xc5k, sizeof(fw_xc5k), &len);
		struct xc5k x5;
		memset(&x5, 0, sizeof(x5));
		x5.i2c = &i2c_twsi.sc_i2c;
		x5.i2c_addr = 0x61;
		x5.reset = reset_cb;
		const int e = xc5k_run_fw(&x5, k, len);
		KT_EXPECT(e == 0 || e == EIO);
		kmem_free(k, sizeof(fw_xc5k));
	}
	// The run reached both outcomes.
	KT_EXPECT(parsed > 0);
	KT_EXPECT(refused > 0);
}
