#include "lib/libkern/libkern.h"
#include "lib/libkern/md_block.h"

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
