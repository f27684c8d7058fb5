#include "lib/libkern/libkern.h"
#include "lib/libkern/md_block.h"
#include "sys/endian.h"

void
md_block_update(uint32_t count[2], uint32_t *state, uint8_t buffer[64], const uint8_t *data,
    size_t len, md_block_transform_t *transform)
{
	size_t used = (count[0] >> 3) & 63;
	uint64_t bits = ((uint64_t)count[1] << 32 | count[0]) + ((uint64_t)len << 3);
	count[0] = (uint32_t)bits;
	count[1] = (uint32_t)(bits >> 32);

	if (used > 0) {
		size_t room = 64 - used;
		if (len < room) {
			memcpy(buffer + used, data, len);
			return;
		}
		memcpy(buffer + used, data, room);
		transform(state, buffer);
		data += room;
		len -= room;
	}
	for (; len >= 64; data += 64, len -= 64)
		transform(state, data);
	if (len > 0)
		memcpy(buffer, data, len);
}

void
md_block_pad(uint32_t count[2], uint32_t *state, uint8_t buffer[64],
    md_block_transform_t *transform, bool big_endian)
{
	static const uint8_t pad[64] = {0x80};
	uint8_t bits[8];
	if (big_endian) {
		be32enc(bits, count[1]);
		be32enc(bits + 4, count[0]);
	} else {
		le32enc(bits, count[0]);
		le32enc(bits + 4, count[1]);
	}
	size_t used = (count[0] >> 3) & 63;
	md_block_update(count, state, buffer, pad, used < 56 ? 56 - used : 120 - used, transform);
	md_block_update(count, state, buffer, bits, 8, transform);
}
