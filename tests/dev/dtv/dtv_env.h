// A digital-TV unit on a test receiver "tdtv": the receiver's methods count
// their calls, and helpers drive the unit through its device switch and
// its demultiplexer descriptors as a program's requests would.
#ifndef _TESTS_DEV_DTV_DTV_ENV_H_
#define _TESTS_DEV_DTV_DTV_ENV_H_

#include "sys/types.h"
#include "dev/dtv/dtvvar.h"

struct file;

struct tdtv {
	int opens, closes, starts, stops;
	int open_error, start_error, stop_error;
	struct dvb_frontend_parameters tuned;
	uint32_t status;
	uint16_t snr, strength;
	dtv_submit_fn submit;
	void *submit_arg;
};
extern struct tdtv tdtv;

constexpr int DTV_MAJOR = 200;
inline dev_t dtv_dev(int unit, int kind) { return makedev(DTV_MAJOR, (kind << 4) | unit); }

// Attaches dtv0 on the test receiver, with descriptors for the test body.
struct dtv_softc *dtv_boot(void);

// Opens a demultiplexer; its descriptor's file, nullptr on failure.
struct file *demux_open(int flags = 0x3);
int demux_ioctl(struct file *, u_long, void *);
int demux_close(struct file *);
// Bytes read or -error.
int demux_read(struct file *, void *, size_t);
int dvr_read(void *, size_t, int ioflag = 0);

// A section filter on pid with the given flags (match-all masks).
int section_filter(struct file *, uint16_t pid, uint32_t flags);

// The receiver delivering bytes to the unit.
void feed(const void *, size_t);

#endif
