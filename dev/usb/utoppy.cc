// The Topfield recorder's file-transfer port: a packet protocol, every
// packet checked with a CRC-16, every data exchange acknowledged, and the
// recorder put back to idle ("cancel") after every failure.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/select.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/vnode.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/utoppy.h"

extern struct cfdriver utoppy_cd;
extern const struct cdevsw utoppy_cdevsw;

namespace {

constexpr uint32_t UTOPPY_BSIZE = 4096;
constexpr uint32_t UTOPPY_FRAG = 65536;
constexpr uint32_t UTOPPY_HEADER_SIZE = 8;
constexpr uint32_t UTOPPY_MAX_PAYLOAD = 65516;
constexpr uint32_t UTOPPY_PATH_MAX = 95;	// with its NUL
constexpr uint32_t UTOPPY_SHORT_TIMEOUT = 500;
constexpr uint32_t UTOPPY_LONG_TIMEOUT = 10000;
constexpr uint32_t UTOPPY_DIRENT_WIRE = 114;
constexpr uint32_t UTOPPY_MJD_1970 = 40587;

enum : uint16_t {
	UTOPPY_RESP_ERROR = 0x0001,
	UTOPPY_RESP_SUCCESS = 0x0002,
	UTOPPY_CMD_CANCEL = 0x0003,
	UTOPPY_CMD_READY = 0x0100,
	UTOPPY_CMD_RESET = 0x0101,
	UTOPPY_CMD_TURBO = 0x0102,
	UTOPPY_CMD_STATS = 0x1000,
	UTOPPY_RESP_STATS_DATA = 0x1001,
	UTOPPY_CMD_READDIR = 0x1002,
	UTOPPY_RESP_READDIR_DATA = 0x1003,
	UTOPPY_RESP_READDIR_END = 0x1004,
	UTOPPY_CMD_DELETE = 0x1005,
	UTOPPY_CMD_RENAME = 0x1006,
	UTOPPY_CMD_MKDIR = 0x1007,
	UTOPPY_CMD_FILE = 0x1008,
	UTOPPY_CMD_FILE_HEADER = 0x1009,
	UTOPPY_CMD_FILE_DATA = 0x100a,
	UTOPPY_CMD_FILE_END = 0x100b,
};

enum utoppy_state : int {
	UTOPPY_STATE_CLOSED = 0,
	UTOPPY_STATE_OPENING = 1,
	UTOPPY_STATE_IDLE = 2,
	UTOPPY_STATE_READDIR = 3,
	UTOPPY_STATE_READFILE = 4,
	UTOPPY_STATE_WRITEFILE = 5,
};

// The packet header on the wire, little-endian.
struct utoppy_header {
	uint8_t	h_len[2];
	uint8_t	h_crc[2];
	uint8_t	h_cmd2[2];
	uint8_t	h_cmd[2];
};
static_assert(sizeof(struct utoppy_header) == UTOPPY_HEADER_SIZE, "utoppy_header");

// CRC-16 with the reflected polynomial 0xA001, built once.
struct utoppy_crc_table {
	uint16_t t[256];
	constexpr utoppy_crc_table() : t()
	{
		for (int i = 0; i < 256; i++) {
			uint16_t c = (uint16_t)i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (uint16_t)((c >> 1) ^ 0xa001) : (uint16_t)(c >> 1);
			t[i] = c;
		}
	}
};
constexpr utoppy_crc_table utoppy_crc16_lookup;
static_assert(utoppy_crc16_lookup.t[1] == 0xc0c1 && utoppy_crc16_lookup.t[2] == 0xc181 &&
    utoppy_crc16_lookup.t[3] == 0x0140, "crc table");

inline uint16_t
utoppy_crc16(uint16_t crc, uint8_t c)
{
	return (uint16_t)(utoppy_crc16_lookup.t[(crc ^ c) & 0xff] ^ (crc >> 8));
}

struct utoppy_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_dying;
	int	sc_refcnt;	// threads inside open, read, write and ioctl
	int	sc_state;
	u_int	sc_turbo_mode;
	int	sc_out;
	struct usb_pipe *sc_out_pipe;
	struct usb_xfer *sc_out_xfer;
	void	*sc_out_buf;
	uint8_t	*sc_out_data;	// the packet being built
	uint32_t sc_out_len;	// its payload so far
	uint64_t sc_wr_offset;
	uint64_t sc_wr_size;
	int	sc_in;
	struct usb_pipe *sc_in_pipe;
	struct usb_xfer *sc_in_xfer;
	void	*sc_in_buf;
	uint8_t	*sc_in_data;	// the packet received
	uint32_t sc_in_len;	// payload bytes not yet consumed
	uint32_t sc_in_offset;	// and the next one
};

struct utoppy_softc *
utoppy_lookup(dev_t dev)
{
	return (struct utoppy_softc *)device_lookup_private(&utoppy_cd, (int)minor(dev));
}

void
utoppy_leave(struct utoppy_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

int
utoppy_errno(usb_status err)
{
	switch (err) {
	case NORMAL_COMPLETION: return 0;
	case IN_PROGRESS: return EINPROGRESS;
	case PENDING_REQUESTS: return EALREADY;
	case NOT_STARTED: return EAGAIN;
	case INVAL: return EINVAL;
	case NOMEM: return ENOMEM;
	case CANCELLED: return ECONNRESET;
	case BAD_ADDRESS: return EFAULT;
	case IN_USE: return EBUSY;
	case NO_ADDR: return EADDRNOTAVAIL;
	case SET_ADDR_FAILED: return ENETDOWN;
	case NO_POWER: return EIO;
	case TOO_DEEP: return EMLINK;
	case IOERROR: return EIO;
	case NOT_CONFIGURED: return ENXIO;
	case TIMEOUT: return ETIMEDOUT;
	case SHORT_XFER: return EBADMSG;
	case STALLED: return EHOSTDOWN;
	case INTERRUPTED: return EINTR;
	default: return EFAULT;
	}
}

// Payload composition, big-endian.
uint8_t *
utoppy_payload(struct utoppy_softc *sc)
{
	return sc->sc_out_data + UTOPPY_HEADER_SIZE + sc->sc_out_len;
}

void
utoppy_add_8(struct utoppy_softc *sc, uint8_t v)
{
	*utoppy_payload(sc) = v;
	sc->sc_out_len += 1;
}

void
utoppy_add_16(struct utoppy_softc *sc, uint16_t v)
{
	be16enc(utoppy_payload(sc), v);
	sc->sc_out_len += 2;
}

void
utoppy_add_32(struct utoppy_softc *sc, uint32_t v)
{
	be32enc(utoppy_payload(sc), v);
	sc->sc_out_len += 4;
}

void
utoppy_add_64(struct utoppy_softc *sc, uint64_t v)
{
	be64enc(utoppy_payload(sc), v);
	sc->sc_out_len += 8;
}

// The path from the caller, '/' turned into '\\', NUL-terminated, padded
// to keep the payload even; with_len puts its length in front.
int
utoppy_add_path(struct utoppy_softc *sc, uint32_t upath, bool with_len)
{
	char path[UTOPPY_PATH_MAX + 2];
	size_t done = 0;
	const int error = copyinstr((const void *)(uintptr_t)upath, path, UTOPPY_PATH_MAX, &done);
	if (error != 0)
		return error;
	if (done < 2)
		return EINVAL;
	path[done] = '\0';
	for (size_t i = 0; i < done; i++)
		if (path[i] == '/')
			path[i] = '\\';
	uint32_t len = (uint32_t)done;
	if ((sc->sc_out_len + len) & 1)
		len++;
	if (with_len)
		utoppy_add_16(sc, (uint16_t)len);
	memcpy(utoppy_payload(sc), path, len);
	sc->sc_out_len += len;
	return 0;
}

void
utoppy_timestamp_encode(struct utoppy_softc *sc, uint64_t t)
{
	const uint32_t day = (uint32_t)(t % 86400);
	utoppy_add_16(sc, (uint16_t)(t / 86400 + UTOPPY_MJD_1970));
	utoppy_add_8(sc, (uint8_t)(day / 3600));
	utoppy_add_8(sc, (uint8_t)(day / 60 % 60));
	utoppy_add_8(sc, (uint8_t)(day % 60));
}

// One synchronous bulk transfer; the status through *len's companion.
usb_status
utoppy_bulk(struct utoppy_softc *sc, bool in, void *buf, uint32_t *len, uint32_t timeout)
{
	return usbd_bulk_transfer(in ? sc->sc_in_xfer : sc->sc_out_xfer,
	    in ? sc->sc_in_pipe : sc->sc_out_pipe,
	    (uint16_t)(XFER_NO_COPY | (in ? XFER_SHORT_OK : 0)), timeout, buf, len,
	    in ? "utoppyrx" : "utoppytx");
}

int
utoppy_send_packet(struct utoppy_softc *sc, uint16_t cmd, uint32_t timeout)
{
	uint8_t *p = sc->sc_out_data + UTOPPY_HEADER_SIZE;
	const uint32_t plen = sc->sc_out_len;
	uint32_t len = UTOPPY_HEADER_SIZE + plen;
	struct utoppy_header *h = (struct utoppy_header *)sc->sc_out_data;
	le16enc(h->h_len, (uint16_t)len);
	le16enc(h->h_cmd2, 0);
	le16enc(h->h_cmd, cmd);
	uint16_t crc = 0;
	crc = utoppy_crc16(crc, 0);
	crc = utoppy_crc16(crc, 0);
	crc = utoppy_crc16(crc, (uint8_t)(cmd >> 8));
	crc = utoppy_crc16(crc, (uint8_t)cmd);
	for (uint32_t i = 0; i < plen; i += 2) {
		crc = utoppy_crc16(crc, p[i]);
		if (i + 1 < plen) {
			crc = utoppy_crc16(crc, p[i + 1]);
			const uint8_t t = p[i];
			p[i] = p[i + 1];
			p[i + 1] = t;
		} else {
			p[i + 1] = p[i];
		}
	}
	le16enc(h->h_crc, crc);
	len = (len + 1) & ~1u;
	if ((len % 64) == 0) {
		p[len - UTOPPY_HEADER_SIZE] = p[len - UTOPPY_HEADER_SIZE + 1] = 0;
		len += 2;
	}
	if (len > 65534)
		return EINVAL;
	for (uint32_t off = 0; off < len;) {
		uint32_t n = MIN(len - off, UTOPPY_BSIZE);
		memcpy(sc->sc_out_buf, sc->sc_out_data + off, n);
		const usb_status err = utoppy_bulk(sc, false, sc->sc_out_buf, &n, timeout);
		if (err != NORMAL_COMPLETION)
			return utoppy_errno(err);
		off += n;
	}
	return 0;
}

int
utoppy_send_empty(struct utoppy_softc *sc, uint16_t cmd, uint32_t timeout)
{
	sc->sc_out_len = 0;
	return utoppy_send_packet(sc, cmd, timeout);
}

int
utoppy_recv_packet(struct utoppy_softc *sc, uint16_t *respp, uint32_t timeout)
{
	uint32_t got = 0;
	for (;;) {
		const uint32_t want = MIN(UTOPPY_BSIZE, UTOPPY_FRAG - 1 - got);
		uint32_t n = want;
		const usb_status err = utoppy_bulk(sc, true, sc->sc_in_buf, &n, timeout);
		if (err != NORMAL_COMPLETION && err != SHORT_XFER)
			return utoppy_errno(err);
		memcpy(sc->sc_in_data + got, sc->sc_in_buf, n);
		got += n;
		if (n < want || got >= UTOPPY_FRAG - 1)
			break;
	}
	const struct utoppy_header *h = (const struct utoppy_header *)sc->sc_in_data;
	const uint32_t hlen = le16dec(h->h_len);
	if (got < UTOPPY_HEADER_SIZE || hlen < UTOPPY_HEADER_SIZE || got < hlen)
		return EIO;
	const uint16_t resp = le16dec(h->h_cmd);
	*respp = resp;
	if (resp == UTOPPY_CMD_FILE_DATA) {
		// Acknowledged before it is checked, as the recorder expects.
		const int error = utoppy_send_empty(sc, UTOPPY_RESP_SUCCESS, UTOPPY_SHORT_TIMEOUT);
		if (error != 0)
			return error;
	}
	uint8_t *p = sc->sc_in_data + UTOPPY_HEADER_SIZE;
	const uint32_t plen = hlen - UTOPPY_HEADER_SIZE;
	uint16_t crc = 0;
	crc = utoppy_crc16(crc, h->h_cmd2[1]);
	crc = utoppy_crc16(crc, h->h_cmd2[0]);
	crc = utoppy_crc16(crc, (uint8_t)(resp >> 8));
	crc = utoppy_crc16(crc, (uint8_t)resp);
	for (uint32_t i = 0; i < plen; i += 2) {
		if (i + 1 < plen) {
			const uint8_t t = p[i];
			p[i] = p[i + 1];
			p[i + 1] = t;
			crc = utoppy_crc16(crc, p[i]);
			crc = utoppy_crc16(crc, p[i + 1]);
		} else {
			// The pad byte carries it; a packet that ends at the odd
			// byte keeps its own.
			if (hlen < got)
				p[i] = p[i + 1];
			crc = utoppy_crc16(crc, p[i]);
		}
	}
	sc->sc_in_len = plen;
	sc->sc_in_offset = 0;
	return crc == le16dec(h->h_crc) ? 0 : EBADMSG;
}

int
utoppy_command(struct utoppy_softc *sc, uint16_t cmd, uint32_t timeout, uint16_t *respp)
{
	int error = utoppy_send_packet(sc, cmd, timeout);
	if (error != 0)
		return error;
	error = utoppy_recv_packet(sc, respp, timeout);
	if (error == EBADMSG)
		(void)utoppy_send_empty(sc, UTOPPY_RESP_ERROR, UTOPPY_SHORT_TIMEOUT);
	return error;
}

int
utoppy_turbo_mode(struct utoppy_softc *sc, u_int turbo)
{
	sc->sc_out_len = 0;
	utoppy_add_32(sc, turbo);
	uint16_t r;
	const int error = utoppy_command(sc, UTOPPY_CMD_TURBO, UTOPPY_SHORT_TIMEOUT, &r);
	if (error != 0)
		return error;
	return r == UTOPPY_RESP_SUCCESS ? 0 : EIO;
}

int
utoppy_cancel(struct utoppy_softc *sc)
{
	int i;
	for (i = 0; i < 3; i++) {
		sc->sc_out_len = 0;
		uint16_t r;
		if (utoppy_command(sc, UTOPPY_CMD_CANCEL, UTOPPY_SHORT_TIMEOUT, &r) == 0 &&
		    r == UTOPPY_RESP_SUCCESS)
			break;
	}
	if (i == 3)
		return ETIMEDOUT;
	sc->sc_state = UTOPPY_STATE_IDLE;
	return utoppy_turbo_mode(sc, 0);
}

// A command whose only good answer is success.
int
utoppy_simple(struct utoppy_softc *sc, uint16_t cmd, uint32_t timeout)
{
	uint16_t r;
	const int error = utoppy_command(sc, cmd, timeout, &r);
	if (error != 0)
		return error;
	return r == UTOPPY_RESP_SUCCESS ? 0 : EIO;
}

// Payload readers: each fails when too few bytes remain.
bool
utoppy_get_32(struct utoppy_softc *sc, uint32_t *v)
{
	if (sc->sc_in_len < 4)
		return false;
	*v = be32dec(sc->sc_in_data + UTOPPY_HEADER_SIZE + sc->sc_in_offset);
	sc->sc_in_offset += 4;
	sc->sc_in_len -= 4;
	return true;
}

bool
utoppy_get_64(struct utoppy_softc *sc, uint64_t *v)
{
	if (sc->sc_in_len < 8)
		return false;
	*v = be64dec(sc->sc_in_data + UTOPPY_HEADER_SIZE + sc->sc_in_offset);
	sc->sc_in_offset += 8;
	sc->sc_in_len -= 8;
	return true;
}

uint64_t
utoppy_timestamp_decode(const uint8_t *p)
{
	const uint16_t mjd = be16dec(p);
	const uint8_t hour = p[2], minute = p[3], sec = p[4];
	if (mjd == 0xffff && hour == 0xff && minute == 0xff && sec == 0xff)
		return 0;
	const uint32_t days = mjd < UTOPPY_MJD_1970 ? 0 : (uint32_t)(mjd - UTOPPY_MJD_1970);
	return (uint32_t)(days * 86400u + hour * 3600u + minute * 60u + sec);
}

bool
utoppy_get_dirent(struct utoppy_softc *sc, struct utoppy_dirent *ud)
{
	if (sc->sc_in_len < UTOPPY_DIRENT_WIRE)
		return false;
	const uint8_t *p = sc->sc_in_data + UTOPPY_HEADER_SIZE + sc->sc_in_offset;
	memset(ud, 0, sizeof(*ud));
	ud->ud_mtime = utoppy_timestamp_decode(p);
	ud->ud_type = p[5] == 1 ? UTOPPY_FTYPE_DIR : p[5] == 2 ? UTOPPY_FTYPE_FILE :
	    UTOPPY_FTYPE_UNKNOWN;
	ud->ud_size = be64dec(p + 6);
	memcpy(ud->ud_path, p + 14, sizeof(ud->ud_path));
	ud->ud_path[sizeof(ud->ud_path) - 1] = '\0';
	ud->ud_attributes = be32dec(p + 110);
	sc->sc_in_offset += UTOPPY_DIRENT_WIRE;
	sc->sc_in_len -= UTOPPY_DIRENT_WIRE;
	return true;
}

int
utoppy_readdir_next(struct utoppy_softc *sc)
{
	uint16_t r;
	int error = utoppy_recv_packet(sc, &r, UTOPPY_LONG_TIMEOUT);
	if (error == EBADMSG)
		(void)utoppy_send_empty(sc, UTOPPY_RESP_ERROR, UTOPPY_SHORT_TIMEOUT);
	if (error != 0) {
		(void)utoppy_cancel(sc);
		return error;
	}
	switch (r) {
	case UTOPPY_RESP_READDIR_DATA:
		error = utoppy_send_empty(sc, UTOPPY_RESP_SUCCESS, UTOPPY_LONG_TIMEOUT);
		if (error != 0) {
			(void)utoppy_cancel(sc);
			return error;
		}
		sc->sc_state = UTOPPY_STATE_READDIR;
		sc->sc_in_offset = 0;
		return 0;
	case UTOPPY_RESP_READDIR_END:
		(void)utoppy_send_empty(sc, UTOPPY_RESP_SUCCESS, UTOPPY_SHORT_TIMEOUT);
		sc->sc_state = UTOPPY_STATE_IDLE;
		sc->sc_in_len = 0;
		return 0;
	default:
		sc->sc_state = UTOPPY_STATE_IDLE;
		sc->sc_in_len = 0;
		return EIO;
	}
}

int
utoppy_readfile_next(struct utoppy_softc *sc)
{
	uint16_t r;
	int error = utoppy_recv_packet(sc, &r, UTOPPY_LONG_TIMEOUT);
	if (error != 0) {
		(void)utoppy_cancel(sc);
		return error;
	}
	switch (r) {
	case UTOPPY_CMD_FILE_HEADER:
		error = utoppy_send_empty(sc, UTOPPY_RESP_SUCCESS, UTOPPY_LONG_TIMEOUT);
		if (error != 0) {
			(void)utoppy_cancel(sc);
			return error;
		}
		sc->sc_in_len = 0;
		return 0;
	case UTOPPY_CMD_FILE_DATA: {
		uint64_t off;
		if (!utoppy_get_64(sc, &off)) {
			(void)utoppy_cancel(sc);
			return EBADMSG;
		}
		return 0;
	}
	case UTOPPY_CMD_FILE_END:
		(void)utoppy_send_empty(sc, UTOPPY_RESP_SUCCESS, UTOPPY_SHORT_TIMEOUT);
		[[fallthrough]];
	case UTOPPY_RESP_SUCCESS:
		sc->sc_state = UTOPPY_STATE_IDLE;
		sc->sc_in_len = 0;
		(void)utoppy_turbo_mode(sc, 0);
		return 0;
	default:
		(void)utoppy_cancel(sc);
		return EIO;
	}
}

int
utoppy_readfile(struct utoppy_softc *sc, const struct utoppy_readfile *ur)
{
	int error = utoppy_turbo_mode(sc, sc->sc_turbo_mode);
	if (error != 0)
		return error;
	sc->sc_out_len = 0;
	utoppy_add_8(sc, 1);
	error = utoppy_add_path(sc, ur->ur_path, true);
	if (error != 0)
		return error;
	utoppy_add_64(sc, ur->ur_offset);
	sc->sc_state = UTOPPY_STATE_READFILE;
	error = utoppy_send_packet(sc, UTOPPY_CMD_FILE, UTOPPY_LONG_TIMEOUT);
	if (error != 0)
		return error;
	return utoppy_readfile_next(sc);
}

int
utoppy_writefile(struct utoppy_softc *sc, const struct utoppy_writefile *uw)
{
	int error = utoppy_turbo_mode(sc, sc->sc_turbo_mode);
	if (error != 0)
		return error;
	sc->sc_out_len = 0;
	utoppy_add_8(sc, 0);
	error = utoppy_add_path(sc, uw->uw_path, true);
	if (error != 0)
		return error;
	// The header's name is the path as it went out.
	char name[96];
	memset(name, 0, sizeof(name));
	const uint32_t plen = be16dec(sc->sc_out_data + UTOPPY_HEADER_SIZE + 1);
	memcpy(name, sc->sc_out_data + UTOPPY_HEADER_SIZE + 3, MIN(plen, (uint32_t)sizeof(name)));
	utoppy_add_64(sc, uw->uw_offset);
	error = utoppy_simple(sc, UTOPPY_CMD_FILE, UTOPPY_LONG_TIMEOUT);
	if (error != 0)
		return error;
	sc->sc_out_len = 0;
	utoppy_timestamp_encode(sc, uw->uw_mtime);
	utoppy_add_8(sc, 2);
	utoppy_add_64(sc, uw->uw_size);
	memcpy(utoppy_payload(sc), name, sizeof(name));
	sc->sc_out_len += sizeof(name);
	utoppy_add_32(sc, 0);
	error = utoppy_simple(sc, UTOPPY_CMD_FILE_HEADER, UTOPPY_LONG_TIMEOUT);
	if (error != 0)
		return error;
	sc->sc_wr_offset = uw->uw_offset;
	sc->sc_wr_size = uw->uw_size;
	sc->sc_state = UTOPPY_STATE_WRITEFILE;
	return 0;
}

int
utoppy_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return uaa->vendor == 0x11db && uaa->product == 0x1000 ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
utoppy_attach(device_t, device_t self, void *aux)
{
	struct utoppy_softc *sc = (struct utoppy_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_in = sc->sc_out = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_index(sc->sc_udev, 0, 0) != NORMAL_COMPLETION ||
	    usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "Configuration failed\n");
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	const int n = id != nullptr ? id->bNumEndpoints : 0;
	if (n != 2) {
		aprint_error_dev(self, "Expected %d endpoints, got %d\n", 2, n);
		return;
	}
	for (int i = 0; i < n; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		if ((ed->bmAttributes & UE_XFERTYPE) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->sc_in = ed->bEndpointAddress;
		else
			sc->sc_out = ed->bEndpointAddress;
	}
	if (sc->sc_in == -1 || sc->sc_out == -1) {
		aprint_error_dev(self, "could not find bulk in/out endpoints\n");
		sc->sc_dying = 1;
		return;
	}
	sc->sc_out_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_out_xfer == nullptr) {
		aprint_error_dev(self, "could not allocate bulk out xfer\n");
		sc->sc_dying = 1;
		return;
	}
	sc->sc_out_buf = usbd_alloc_buffer(sc->sc_out_xfer, UTOPPY_BSIZE);
	if (sc->sc_out_buf == nullptr) {
		aprint_error_dev(self, "could not allocate bulk out buffer\n");
		goto fail;
	}
	sc->sc_in_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_in_xfer == nullptr) {
		aprint_error_dev(self, "could not allocate bulk in xfer\n");
		goto fail;
	}
	sc->sc_in_buf = usbd_alloc_buffer(sc->sc_in_xfer, UTOPPY_BSIZE);
	if (sc->sc_in_buf == nullptr) {
		aprint_error_dev(self, "could not allocate bulk in buffer\n");
		goto fail;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	return;
fail:
	if (sc->sc_in_xfer != nullptr)
		usbd_free_xfer(sc->sc_in_xfer);
	usbd_free_xfer(sc->sc_out_xfer);
	sc->sc_in_xfer = sc->sc_out_xfer = nullptr;
	sc->sc_dying = 1;
}

int
utoppy_activate(device_t self, enum devact_t act)
{
	struct utoppy_softc *sc = (struct utoppy_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

int
utoppy_detach(device_t self, int)
{
	struct utoppy_softc *sc = (struct utoppy_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_out_pipe != nullptr)
		usbd_abort_pipe(sc->sc_out_pipe);
	if (sc->sc_in_pipe != nullptr)
		usbd_abort_pipe(sc->sc_in_pipe);
	if (sc->sc_in_xfer != nullptr)
		usbd_free_xfer(sc->sc_in_xfer);
	if (sc->sc_out_xfer != nullptr)
		usbd_free_xfer(sc->sc_out_xfer);
	sc->sc_in_xfer = sc->sc_out_xfer = nullptr;
	const int s = splsoftnet();
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	const int maj = cdevsw_lookup_major(&utoppy_cdevsw);
	const int mn = device_unit(self);
	vdevgone(maj, mn, mn, VCHR);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

void
utoppy_close_pipes(struct utoppy_softc *sc, bool verbose)
{
	struct usb_pipe **pipes[2] = {&sc->sc_out_pipe, &sc->sc_in_pipe};
	static const char *const names[2] = {"OUT", "IN"};
	for (int i = 0; i < 2; i++) {
		if (*pipes[i] == nullptr)
			continue;
		usb_status err = usbd_abort_pipe(*pipes[i]);
		if (err != NORMAL_COMPLETION && verbose)
			printf("usbd_abort_pipe(%s) returned %d\n", names[i], (int)err);
		err = usbd_close_pipe(*pipes[i]);
		if (err != NORMAL_COMPLETION && verbose)
			printf("usbd_close_pipe(%s) returned %d\n", names[i], (int)err);
		*pipes[i] = nullptr;
	}
}

void
utoppy_free_data(struct utoppy_softc *sc)
{
	if (sc->sc_out_data != nullptr)
		kmem_free(sc->sc_out_data, UTOPPY_FRAG);
	if (sc->sc_in_data != nullptr)
		kmem_free(sc->sc_in_data, UTOPPY_FRAG);
	sc->sc_out_data = sc->sc_in_data = nullptr;
}

int
utoppyopen(dev_t dev, int, int, struct lwp *)
{
	struct utoppy_softc *sc = utoppy_lookup(dev);
	if (sc == nullptr || sc->sc_iface == nullptr || sc->sc_dying)
		return ENXIO;
	if (sc->sc_state != UTOPPY_STATE_CLOSED)
		return EBUSY;
	sc->sc_refcnt++;
	sc->sc_state = UTOPPY_STATE_OPENING;
	sc->sc_turbo_mode = 0;
	int error = 0;
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_out, 0, &sc->sc_out_pipe) !=
	    NORMAL_COMPLETION || usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_in, 0,
	    &sc->sc_in_pipe) != NORMAL_COMPLETION) {
		error = EIO;
	} else {
		sc->sc_out_data = (uint8_t *)kmem_zalloc(UTOPPY_FRAG, KM_SLEEP);
		sc->sc_in_data = (uint8_t *)kmem_zalloc(UTOPPY_FRAG, KM_SLEEP);
		error = utoppy_cancel(sc);
		if (error == 0) {
			sc->sc_out_len = 0;
			error = utoppy_simple(sc, UTOPPY_CMD_READY, UTOPPY_LONG_TIMEOUT);
		}
	}
	if (error != 0) {
		utoppy_close_pipes(sc, false);
		utoppy_free_data(sc);
		sc->sc_state = UTOPPY_STATE_CLOSED;
	} else {
		sc->sc_state = UTOPPY_STATE_IDLE;
	}
	utoppy_leave(sc);
	return error;
}

int
utoppyclose(dev_t dev, int, int, struct lwp *)
{
	struct utoppy_softc *sc = utoppy_lookup(dev);
	if (sc == nullptr || sc->sc_state < UTOPPY_STATE_IDLE)
		return 0;
	if (!sc->sc_dying)
		(void)utoppy_cancel(sc);
	utoppy_close_pipes(sc, true);
	utoppy_free_data(sc);
	sc->sc_state = UTOPPY_STATE_CLOSED;
	return 0;
}

int
utoppy_read_dir(struct utoppy_softc *sc, struct uio *uio)
{
	int error = 0;
	while (error == 0 && (size_t)uio->uio_resid >= sizeof(struct utoppy_dirent) &&
	    sc->sc_state != UTOPPY_STATE_IDLE) {
		struct utoppy_dirent ud;
		if (!utoppy_get_dirent(sc, &ud)) {
			error = utoppy_readdir_next(sc);
			continue;
		}
		error = uiomove(&ud, sizeof(ud), uio);
		if (error != 0)
			(void)utoppy_cancel(sc);
	}
	return error;
}

int
utoppy_read_file(struct utoppy_softc *sc, struct uio *uio)
{
	int error = 0;
	while (error == 0 && uio->uio_resid > 0 && sc->sc_state != UTOPPY_STATE_IDLE) {
		if (sc->sc_in_len == 0) {
			error = utoppy_readfile_next(sc);
			continue;
		}
		const uint32_t n = MIN(sc->sc_in_len, (uint32_t)uio->uio_resid);
		error = uiomove(sc->sc_in_data + UTOPPY_HEADER_SIZE + sc->sc_in_offset, n, uio);
		sc->sc_in_offset += n;
		sc->sc_in_len -= n;
	}
	return error;
}

int
utoppyread(dev_t dev, struct uio *uio, int)
{
	struct utoppy_softc *sc = utoppy_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	int error;
	switch (sc->sc_state) {
	case UTOPPY_STATE_READDIR:
		error = utoppy_read_dir(sc, uio);
		break;
	case UTOPPY_STATE_READFILE:
		error = utoppy_read_file(sc, uio);
		break;
	case UTOPPY_STATE_IDLE:
		error = 0;
		break;
	case UTOPPY_STATE_WRITEFILE:
		error = EBUSY;
		break;
	default:
		error = EIO;
		break;
	}
	utoppy_leave(sc);
	return error;
}

int
utoppywrite(dev_t dev, struct uio *uio, int)
{
	struct utoppy_softc *sc = utoppy_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	if (sc->sc_state == UTOPPY_STATE_IDLE)
		return 0;
	if (sc->sc_state != UTOPPY_STATE_WRITEFILE)
		return EIO;
	sc->sc_refcnt++;
	int error = 0;
	while (uio->uio_resid > 0 && sc->sc_wr_size > 0) {
		uint32_t n = (uint32_t)MIN((uint64_t)uio->uio_resid, sc->sc_wr_size);
		n = MIN(n, UTOPPY_MAX_PAYLOAD);
		sc->sc_out_len = 0;
		utoppy_add_64(sc, sc->sc_wr_offset);
		error = uiomove(utoppy_payload(sc), n, uio);
		if (error != 0)
			break;
		sc->sc_out_len += n;
		uint16_t r;
		error = utoppy_command(sc, UTOPPY_CMD_FILE_DATA, UTOPPY_LONG_TIMEOUT, &r);
		if (error == 0 && r != UTOPPY_RESP_SUCCESS)
			error = EIO;
		if (error != 0) {
			(void)utoppy_cancel(sc);
			break;
		}
		sc->sc_wr_offset += n;
		sc->sc_wr_size -= n;
	}
	if (error == 0 && sc->sc_wr_size == 0) {
		error = utoppy_send_empty(sc, UTOPPY_CMD_FILE_END, UTOPPY_LONG_TIMEOUT);
		if (error != 0)
			(void)utoppy_cancel(sc);
		sc->sc_state = UTOPPY_STATE_IDLE;
	}
	utoppy_leave(sc);
	return error;
}

int
utoppy_ioctl_one(struct utoppy_softc *sc, u_long cmd, void *data)
{
	switch (cmd) {
	case UTOPPYIOTURBO:
		sc->sc_turbo_mode = *(const int32_t *)data != 0 ? 1 : 0;
		return 0;
	case UTOPPYIOREBOOT:
		sc->sc_out_len = 0;
		return utoppy_simple(sc, UTOPPY_CMD_RESET, UTOPPY_LONG_TIMEOUT);
	case UTOPPYIOSTATS: {
		sc->sc_out_len = 0;
		uint16_t r;
		int error = utoppy_command(sc, UTOPPY_CMD_STATS, UTOPPY_LONG_TIMEOUT, &r);
		if (error != 0)
			return error;
		uint32_t size, hfree;
		if (r != UTOPPY_RESP_STATS_DATA || !utoppy_get_32(sc, &size) ||
		    !utoppy_get_32(sc, &hfree))
			return EIO;
		struct utoppy_stats *us = (struct utoppy_stats *)data;
		us->us_hdd_size = (uint64_t)size * 1024;
		us->us_hdd_free = (uint64_t)hfree * 1024;
		return 0;
	}
	case UTOPPYIORENAME: {
		const struct utoppy_rename *ur = (const struct utoppy_rename *)data;
		sc->sc_out_len = 0;
		int error = utoppy_add_path(sc, ur->ur_old_path, true);
		if (error == 0)
			error = utoppy_add_path(sc, ur->ur_new_path, true);
		return error != 0 ? error : utoppy_simple(sc, UTOPPY_CMD_RENAME, UTOPPY_LONG_TIMEOUT);
	}
	case UTOPPYIOMKDIR:
	case UTOPPYIODELETE: {
		sc->sc_out_len = 0;
		const bool mkdir = cmd == UTOPPYIOMKDIR;
		const int error = utoppy_add_path(sc, *(const uint32_t *)data, mkdir);
		return error != 0 ? error : utoppy_simple(sc, mkdir ? UTOPPY_CMD_MKDIR :
		    UTOPPY_CMD_DELETE, UTOPPY_LONG_TIMEOUT);
	}
	case UTOPPYIOREADDIR: {
		sc->sc_out_len = 0;
		int error = utoppy_add_path(sc, *(const uint32_t *)data, false);
		if (error == 0)
			error = utoppy_send_packet(sc, UTOPPY_CMD_READDIR, UTOPPY_LONG_TIMEOUT);
		return error != 0 ? error : utoppy_readdir_next(sc);
	}
	case UTOPPYIOREADFILE:
		return utoppy_readfile(sc, (const struct utoppy_readfile *)data);
	case UTOPPYIOWRITEFILE:
		return utoppy_writefile(sc, (const struct utoppy_writefile *)data);
	default:
		return ENODEV;
	}
}

int
utoppyioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	struct utoppy_softc *sc = utoppy_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	if (cmd != UTOPPYIOCANCEL && sc->sc_state != UTOPPY_STATE_IDLE)
		return EBUSY;
	sc->sc_refcnt++;
	int error = cmd == UTOPPYIOCANCEL ? 0 : utoppy_ioctl_one(sc, cmd, data);
	if (error == ENODEV) {
		utoppy_leave(sc);
		return error;
	}
	if (cmd == UTOPPYIOCANCEL || error != 0) {
		const int cerr = utoppy_cancel(sc);
		if (error == 0)
			error = cerr;
	}
	utoppy_leave(sc);
	return error;
}

int
utoppypoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
}

} // namespace

struct cfattach utoppy_ca = {
	"utoppy", {nullptr, nullptr}, sizeof(struct utoppy_softc), DEV_PRIV_SEPARATE,
	utoppy_match, utoppy_attach, utoppy_detach, utoppy_activate, nullptr, nullptr,
};

const struct cdevsw utoppy_cdevsw = {utoppyopen, utoppyclose, utoppyread, utoppywrite,
	utoppyioctl, nullptr, nullptr, utoppypoll, nullptr, seltrue_kqfilter, D_OTHER};
DEVSW_RECORD(utoppy, nullptr, &utoppy_cdevsw);
