// The digital-TV framework's workload: a transport stream through the PID
// table, the DVR ring and four section filters, with their readers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/vnode.h"
#include "bench/dev_dtv/dtv_work.h"
#include "tests/dev/dtv/dtv_env.h"

namespace {

struct file *filters[4];
uint8_t section[DTV_SECTION_MAX];
uint8_t ring[DTV_SEGMENT];

} // namespace

int
dtv_bench_setup(void)
{
	dtv_boot();
	const uint16_t pids[] = {0, 0x11, 0x1000, 0x100};
	for (int i = 0; i < 4; i++) {
		// Non-blocking, so the read loop in dtv_bench_feed ends when a filter has no section left
		// instead of sleeping.
		filters[i] = demux_open(FREAD | FWRITE | FNONBLOCK);
		if (filters[i] == nullptr ||
		    section_filter(filters[i], pids[i], DMX_CHECK_CRC | DMX_IMMEDIATE_START) != 0)
			return -1;
	}
	// The count of PIDs is itself no valid PID; here it asks for the whole stream.
	uint16_t all = TS_NPIDS;
	return demux_ioctl(filters[0], DMX_ADD_PID, &all);
}

long
dtv_bench_feed(const unsigned char *ts, long len)
{
	long sections = 0;
	// Whole packets only, so no packet is split between two feeds: 64 * 188 = 12032 bytes. The
	// last piece may be shorter.
	const long piece = 64 * (long)TS_PKTLEN;
	for (long off = 0; off < len; off += piece) {
		feed(ts + off, (size_t)MIN(piece, len - off));
		// Filters and ring are drained after every piece, so unread data doesn't pile up over the
		// length of the stream.
		for (int i = 0; i < 4; i++)
			while (demux_read(filters[i], section, sizeof(section)) > 0)
				sections++;
		while (dvr_read(ring, sizeof(ring), IO_NDELAY) > 0)
			continue;
	}
	return sections;
}
