/*
 * Emulates an ATA disk over a host image file. Register writes fill a shadow task file, and a
 * write to Status runs command(), which marks the disk busy and schedules the outcome on the
 * machine's clock. PIO sectors pass through buf_ one DRQ block at a time: pio_next_block() fills
 * it for reads, pio_block_done() commits it for writes. DMA skips that buffer, going from
 * check_dma() to transfer_dma(). Both paths end in io(), which applies the injected faults.
 * Scheduled work carries gen_, so a reset cancels what is still waiting.
 */
#include "sim/dev/ata_disk.h"
#include "sim/dev/image_file.h"
#include <algorithm>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint8_t kBsy = 0x80, kDrdy = 0x40, kDsc = 0x10, kDrq = 0x08, kErr = 0x01;
constexpr uint8_t kAbrt = 0x04, kIdnf = 0x10, kUnc = 0x40;
constexpr uint64_t kLba28Max = 0x0FFFFFFF;

// IDENTIFY strings are big-endian within each word.
void
put_string(uint16_t *w, size_t words, const char *s)
{
	// A string shorter than the field is padded with spaces and a longer one is cut. "1.0" in four
	// words gives 0x312e, 0x3020, 0x2020, 0x2020.
	size_t n = strlen(s);
	for (size_t i = 0; i < words; i++) {
		uint8_t a = 2 * i < n ? (uint8_t)s[2 * i] : ' ';
		uint8_t b = 2 * i + 1 < n ? (uint8_t)s[2 * i + 1] : ' ';
		w[i] = (uint16_t)(a << 8 | b);
	}
}

// Holds the disks whose open() succeeded, in that order, without owning them. The destructor takes
// a disk out again so that find() cannot return a dead pointer.
std::vector<AtaDisk *> &
opened_disks()
{
	static std::vector<AtaDisk *> v;
	return v;
}

} // namespace

// The virtual call runs AtaDisk's own reset() here, even when the object being built is a derived
// drive.
AtaDisk::AtaDisk(Machine &m) : m_(m) { reset(); }

AtaDisk *
AtaDisk::find(const std::string &path)
{
	for (AtaDisk *d : opened_disks())
		if (d->path_ == path)
			return d;
	return nullptr;
}

AtaDisk::~AtaDisk()
{
	auto &v = opened_disks();
	for (size_t i = 0; i < v.size(); i++)
		if (v[i] == this) {
			v.erase(v.begin() + (long)i);
			break;
		}
	if (map_ != nullptr)
		munmap((void *)map_, map_len_);
	if (fd_ >= 0)
		close(fd_);
}

bool
AtaDisk::open(const std::string &path, std::string *err)
{
	uint64_t bytes = 0;
	if ((fd_ = image_open(path, &ro_, &bytes, err)) < 0)
		return false;
	sectors = bytes / kSector;
	if (sectors == 0) {
		*err = path + ": smaller than one sector";
		return false;
	}
	struct stat st;
	if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && bytes > 0) {
		// The mapping is an optional shortcut: without it io() reads through the descriptor, so a
		// failed mmap is no error. It is shared, so sectors written with pwritev show up in later
		// mapped reads.
		void *p = mmap(nullptr, (size_t)bytes, PROT_READ, MAP_SHARED, fd_, 0);
		if (p != MAP_FAILED) {
			map_ = (const uint8_t *)p;
			map_len_ = (size_t)bytes;
		}
	}
	path_ = path;
	opened_disks().push_back(this);
	return true;
}

void
AtaDisk::reset()
{
	// Events scheduled before this point now hold an old generation and do nothing when their time
	// comes. The high-order register bytes, ctl_, the multiple count and the transfer modes keep
	// their values.
	gen_++;
	phase_ = Phase::None;
	buf_.clear();
	pos_ = 0;
	// The signature of an ATA device.
	count_ = 1;
	lba_[0] = 1;
	lba_[1] = lba_[2] = 0;
	dev_ = 0;
	status = kDrdy | kDsc;
	error = 0x01;
	standby = false;
}

void
AtaDisk::later(uint64_t ns, std::function<void()> fn)
{
	// The generation is captured when the work is scheduled and compared when it fires. With gen_
	// at 4, a reset makes it 5 and the waiting callback leaves the new state alone.
	uint64_t g = gen_;
	m_.clock.schedule_in(ns, [this, g, fn] {
		if (g == gen_)
			fn();
	});
}

void
AtaDisk::raise()
{
	if (drop_intrq > 0) {
		drop_intrq--;
		return;
	}
	if (!(ctl_ & 0x02) && intrq)
		intrq();
}

void
AtaDisk::finish(uint8_t st, uint8_t err, bool irq)
{
	status = st;
	error = err;
	phase_ = Phase::None;
	if (irq)
		raise();
}

uint8_t
AtaDisk::read_reg(Reg r)
{
	bool hob = ctl_ & 0x80;
	switch (r) {
	case Error:
		return error;
	case Count:
		return hob ? count_hob_ : count_;
	case LbaLo:
	case LbaMid:
	case LbaHi:
		return hob ? lba_hob_[r - LbaLo] : lba_[r - LbaLo];
	case Device:
		return dev_;
	case Status:
	case Ctl:
		return status;
	default:
		return 0xff;
	}
}

void
AtaDisk::write_reg(Reg r, uint8_t v)
{
	// Control is handled ahead of the busy test so that a soft reset gets through during a
	// command. Setting bit 0x04 cancels pending events and holds the disk busy; clearing it
	// performs the reset.
	if (r == Ctl) {
		bool was_srst = ctl_ & 0x04;
		ctl_ = v;
		if (v & 0x04) {
			gen_++;
			status = kBsy;
		} else if (was_srst) {
			reset();
		}
		return;
	}
	// Writing a task-file register drops the HOB read-back.
	ctl_ &= (uint8_t)~0x80;
	if (status & (kBsy | kDrq))
		return;
	switch (r) {
	case Error:
		feat_hob_ = feat_;
		feat_ = v;
		break;
	case Count:
		// The old value moves into the high-order byte, so a 48-bit command writes the high byte
		// first. Writing 0x01 and then 0x00 leaves 0x0100, or 256 sectors.
		count_hob_ = count_;
		count_ = v;
		break;
	case LbaLo:
	case LbaMid:
	case LbaHi:
		lba_hob_[r - LbaLo] = lba_[r - LbaLo];
		lba_[r - LbaLo] = v;
		break;
	case Device:
		dev_ = v;
		break;
	case Status:
		command(v);
		break;
	default:
		break;
	}
}

// Three addressing forms share these registers: 48-bit with the high-order bytes, 28-bit with the
// low nibble of Device on top, and cylinder, head and sector when Device bit 0x40 is clear.
uint64_t
AtaDisk::taskfile_lba(bool ext) const
{
	uint64_t lba = lba_[0] | (uint32_t)lba_[1] << 8 | (uint32_t)lba_[2] << 16;
	if (ext)
		return lba | (uint64_t)lba_hob_[0] << 24 | (uint64_t)lba_hob_[1] << 32 |
		    (uint64_t)lba_hob_[2] << 40;
	if (dev_ & 0x40)
		return lba | (uint64_t)(dev_ & 0x0f) << 24;
	// Cylinder, head and sector of the 16-head, 63-sector geometry.
	uint64_t cyl = lba_[1] | (uint32_t)lba_[2] << 8;
	uint64_t sec = lba_[0];
	// CHS sectors count from 1. Sector 0 has no address, and the value returned here fails
	// range_ok().
	if (sec == 0)
		return UINT64_MAX;
	// Cylinder 1, head 2, sector 3 gives (1 * 16 + 2) * 63 + 3 - 1 = 1136.
	return (cyl * 16 + (dev_ & 0x0f)) * 63 + sec - 1;
}

uint32_t
AtaDisk::taskfile_count(bool ext) const
{
	// A count of zero means the largest transfer: 65536 sectors for a 48-bit command, 256 for the
	// others.
	if (ext) {
		uint32_t n = count_ | (uint32_t)count_hob_ << 8;
		return n ? n : 65536;
	}
	return count_ ? count_ : 256;
}

bool
AtaDisk::range_ok(uint64_t lba, uint32_t n, bool ext, uint8_t *err) const
{
	// A 28-bit command reaches only the sectors IDENTIFY's words 60-61 count.
	const uint64_t end = ext ? sectors : std::min<uint64_t>(sectors, kLba28Max);
	// Subtracting avoids the overflow lba + n could have, and lba >= end is tested first so that
	// end - lba cannot wrap. On a disk of 1000 sectors, LBA 998 takes 2 sectors and no more.
	if (lba >= end || n > end - lba) {
		*err = kIdnf;
		return false;
	}
	return true;
}

bool
AtaDisk::io(bool write, uint64_t lba, uint32_t n, uint8_t *p, uint8_t *err)
{
	iovec v = {p, (size_t)n * kSector};
	return io(write, lba, n, &v, 1, err);
}

// The sectors move straight between the image and the segments, which
// cover n sectors. What a read leaves unread in them (after a bad sector
// or a failed host call) is zeros, as the drive's buffer would give.
bool
AtaDisk::io(bool write, uint64_t lba, uint32_t n, const iovec *segs, size_t nsegs, uint8_t *err)
{
	// The sectors before the first bad one move in one host call: a
	// transfer of many sectors is one request, not one per sector.
	uint32_t good = n;
	// good counts the sectors before the first one that fails. For LBA 100, 8 sectors and a bad
	// sector 103 it is 3.
	auto b = bad.lower_bound(lba);
	if (b != bad.end() && b->first < lba + n)
		good = (uint32_t)(b->first - lba);
	bool failed = false;
	if (fail_all) {
		good = 0;
		failed = true;
	} else {
		for (const auto &[lo, count] : fail_ranges) {
			if (count == 0 || lo >= lba + n || lba >= lo + count)
				continue;
			uint32_t g = lo > lba ? (uint32_t)(lo - lba) : 0;
			// The earliest failure wins, and with <= a failing range beats a bad sector at the
			// same place.
			if (g <= good) {
				good = g;
				failed = true;
			}
		}
	}
	const size_t len = (size_t)good * kSector, total = (size_t)n * kSector;
	const off_t off = (off_t)(lba * kSector);
	// The part of the segments still to move, from byte done on.
	iovec v[kMaxSegs];
	// A host call may stop inside a segment, so the vector is rebuilt from byte done. With
	// segments of 1000 and 1048 bytes and done at 1500, the first is skipped and the second starts
	// 500 bytes in with 548 left.
	auto rest = [&](size_t done, size_t upto) {
		size_t k = 0, at = 0;
		for (size_t i = 0; i < nsegs && at < upto && k < kMaxSegs; i++) {
			size_t a = at, e = std::min(at + segs[i].iov_len, upto);
			at += segs[i].iov_len;
			if (e <= done)
				continue;
			size_t from = std::max(a, done);
			v[k].iov_base = (uint8_t *)segs[i].iov_base + (from - a);
			v[k].iov_len = e - from;
			k++;
		}
		return (int)k;
	};
	auto zero_from = [&](size_t done) {
		if (write)
			return;
		size_t at = 0;
		for (size_t i = 0; i < nsegs && at < total; i++) {
			size_t a = at, e = std::min(at + segs[i].iov_len, total);
			at += segs[i].iov_len;
			if (e > done) {
				size_t from = std::max(a, done);
				memset((uint8_t *)segs[i].iov_base + (from - a), 0, e - from);
			}
		}
	};
	size_t done = 0;
	// A read that fits the mapping is copied and sets done to len, so the loop below does not run.
	// One reaching past the mapping goes through preadv.
	if (!write && map_ != nullptr && (uint64_t)off + len <= map_len_) {
		for (size_t i = 0, at = 0; i < nsegs && at < len; i++) {
			const size_t k = std::min(segs[i].iov_len, len - at);
			memcpy(segs[i].iov_base, map_ + off + at, k);
			at += k;
		}
		done = len;
	}
	// Host calls may move less than asked or be interrupted, so the loop goes on from done until
	// the good sectors are through.
	while (done < len) {
		int k = rest(done, len);
		ssize_t r = write ? (ro_ ? -1 : pwritev(fd_, v, k, off + (off_t)done))
		    : preadv(fd_, v, k, off + (off_t)done);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0) {
			// Reading past the end of a shorter image file gives zeros.
			if (!write && r == 0)
				break;
			zero_from(done);
			*err = write ? kAbrt : kUnc;
			return false;
		}
		done += (size_t)r;
	}
	zero_from(done);
	if (write && good > 0)
		log_line("write %llu %u", (unsigned long long)lba, good);
	// b is dereferenced when no failing range cut the run short. Then a bad sector did, so b
	// cannot be the end iterator.
	if (good < n) {
		*err = failed ? (write ? kAbrt : kUnc) : b->second;
		return false;
	}
	return true;
}

void
AtaDisk::log_line(const char *fmt, ...)
{
	if (log_fd < 0)
		return;
	char line[128];
	int n = snprintf(line, sizeof(line), "%s ", log_tag.c_str());
	va_list ap;
	va_start(ap, fmt);
	n += vsnprintf(line + n, sizeof(line) - 2 - (size_t)n, fmt, ap);
	va_end(ap);
	if (n > (int)sizeof(line) - 2)
		n = (int)sizeof(line) - 2;
	line[n++] = '\n';
	// One write per line on an appending descriptor: the ports' lines
	// stay whole and in order.
	if (::write(log_fd, line, (size_t)n) < 0)
		return;
}

void
AtaDisk::identify(uint16_t id[256]) const
{
	memset(id, 0, 512);
	uint64_t lba28 = sectors < kLba28Max ? sectors : kLba28Max;
	uint64_t chs = sectors / (16 * 63);
	uint16_t cyls = (uint16_t)(chs > 16383 ? 16383 : chs);
	id[0] = 0x0040;			// fixed disk
	id[1] = cyls;
	id[3] = 16;
	id[6] = 63;
	put_string(&id[10], 10, "ZV0000000001");
	put_string(&id[23], 4, "1.0");
	put_string(&id[27], 20, "Zorvex simulated disk");
	id[47] = 0x8010;		// READ/WRITE MULTIPLE of up to 16 sectors
	id[49] = 0x0300;		// LBA and DMA
	id[53] = 0x0007;		// words 54-58, 64-70 and 88 valid
	id[54] = cyls;
	id[55] = 16;
	id[56] = 63;
	uint32_t cur = (uint32_t)cyls * 16 * 63;
	id[57] = (uint16_t)cur;
	id[58] = (uint16_t)(cur >> 16);
	if (multi)
		id[59] = (uint16_t)(0x0100 | multi);
	id[60] = (uint16_t)lba28;
	id[61] = (uint16_t)(lba28 >> 16);
	// The low byte lists the modes offered and the high byte marks the one selected. Modes 0x07
	// with mode 2 chosen give 0x0407; 0xff stands for none chosen and adds no bit.
	id[63] = (uint16_t)(mdma_modes | (mdma_mode <= 2 ? 0x100 << mdma_mode : 0));
	id[64] = pio34 ? 0x0003 : 0;	// PIO 3 and 4
	id[65] = id[66] = id[67] = id[68] = 120;
	id[80] = 0x00fe;		// ATA-1 to ATA-7
	id[82] = 0x4069;		// SMART, power management, write cache, look-ahead
	id[83] = 0x7400;		// 48-bit addressing, FLUSH CACHE (EXT)
	id[84] = 0x4000;
	id[85] = (uint16_t)(0x4049 | (write_cache ? 0x20 : 0));
	id[86] = 0x3400;
	id[87] = 0x4000;
	id[88] = (uint16_t)(udma_modes | (udma_mode <= 6 ? 0x100 << udma_mode : 0));
	id[93] = 0x6000 | 0x4000;
	id[100] = (uint16_t)sectors;
	id[101] = (uint16_t)(sectors >> 16);
	id[102] = (uint16_t)(sectors >> 32);
	id[103] = (uint16_t)(sectors >> 48);
	// Integrity word: signature and a checksum making the bytes sum to 0.
	id[255] = 0xa5;
	// The sum takes in the signature, already stored as byte 510, and byte 511 cancels it: a sum
	// of 0x30 gives 0xd0.
	uint8_t sum = 0;
	const uint8_t *b = (const uint8_t *)id;
	for (int i = 0; i < 511; i++)
		sum = (uint8_t)(sum + b[i]);
	id[255] = (uint16_t)(0xa5 | (uint8_t)(-sum) << 8);
}

void
AtaDisk::command(uint8_t cmd)
{
	last_cmds.push_back(cmd);
	status = kBsy;
	uint8_t err = 0;
	auto done_later = [this](uint8_t st, uint8_t e) {
		later(service_ns(0), [this, st, e] { finish(st, e); });
	};
	auto pio_start = [this](bool out, uint64_t lba, uint32_t n, uint32_t block) {
		pio_lba_ = lba;
		pio_left_ = n;
		pio_block_ = block;
		pio_sectors_ = true;
		standby = false;
		if (out) {
			phase_ = Phase::Out;
			uint32_t k = pio_left_ < pio_block_ ? pio_left_ : pio_block_;
			buf_.assign(k * kSector, 0);
			pos_ = 0;
			// The first block of a write asks for data without an interrupt.
			later(cmd_ns, [this] { status = kDrdy | kDsc | kDrq; });
		} else {
			phase_ = Phase::In;
			later(cmd_ns, [this] { pio_next_block(); });
		}
	};
	switch (cmd) {
	case 0xec: {		// IDENTIFY DEVICE
		uint16_t id[256];
		identify(id);
		later(cmd_ns, [this, id] {
			buf_.assign((const uint8_t *)id, (const uint8_t *)id + 512);
			pos_ = 0;
			pio_left_ = 0;
			pio_sectors_ = false;
			phase_ = Phase::In;
			status = kDrdy | kDsc | kDrq;
			raise();
		});
		return;
	}
	case 0x20: case 0x21: case 0x24: case 0xc4: case 0x29:
	case 0x30: case 0x31: case 0x34: case 0xc5: case 0x39: {
		bool ext = cmd == 0x24 || cmd == 0x29 || cmd == 0x34 || cmd == 0x39;
		bool out = cmd >= 0x30 && cmd != 0xc4 && cmd != 0x29;
		bool mult = cmd == 0xc4 || cmd == 0x29 || cmd == 0xc5 || cmd == 0x39;
		// The MULTIPLE forms are refused until SET MULTIPLE MODE has set a block size; pio_start
		// would otherwise get blocks of zero sectors.
		if (mult && multi == 0) {
			done_later(kDrdy | kDsc | kErr, kAbrt);
			return;
		}
		uint64_t lba = taskfile_lba(ext);
		uint32_t n = taskfile_count(ext);
		if (!range_ok(lba, n, ext, &err)) {
			done_later(kDrdy | kDsc | kErr, err);
			return;
		}
		pio_start(out, lba, n, mult ? multi : 1);
		return;
	}
	case 0xc8: case 0xc9: case 0x25: case 0xca: case 0xcb: case 0x35:
		// DMA goes through the controller's engine, not the shadow file.
		done_later(kDrdy | kDsc | kErr, kAbrt);
		return;
	case 0x40: case 0x41: case 0x42: {	// READ VERIFY SECTOR(S) (EXT)
		bool ext = cmd == 0x42;
		uint64_t lba = taskfile_lba(ext);
		uint32_t n = taskfile_count(ext);
		if (!range_ok(lba, n, ext, &err)) {
			done_later(kDrdy | kDsc | kErr, err);
			return;
		}
		for (uint32_t i = 0; i < n; i++) {
			auto b = bad.find(lba + i);
			if (b != bad.end()) {
				done_later(kDrdy | kDsc | kErr, b->second);
				return;
			}
		}
		later(service_ns(n), [this] { finish(kDrdy | kDsc, 0); });
		return;
	}
	case 0xe7: case 0xea:		// FLUSH CACHE (EXT)
		flushes++;
		log_line("flush %02x", cmd);
		if (fd_ >= 0 && !ro_)
			fdatasync(fd_);
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xef:			// SET FEATURES
		switch (feat_) {
		case 0x02: write_cache = true; break;
		case 0x82: write_cache = false; break;
		case 0xaa: case 0x55: break;
		// The upper bits of Count pick the kind of transfer and the low three the mode: 0x45
		// selects Ultra-DMA mode 5. Setting one DMA kind puts the other at 0xff, so one at most is
		// selected. Values 0 and 1 are accepted and change nothing.
		case 0x03: {
			uint8_t mode = count_;
			if ((mode & 0xf8) == 0x08 && (mode & 7) <= 4)
				pio_mode = mode & 7;
			else if ((mode & 0xf8) == 0x20 && (mode & 7) <= 2) {
				mdma_mode = mode & 7;
				udma_mode = 0xff;
			} else if ((mode & 0xf8) == 0x40 && (mode & 7) <= 6) {
				udma_mode = mode & 7;
				mdma_mode = 0xff;
			} else if (mode > 1) {
				done_later(kDrdy | kDsc | kErr, kAbrt);
				return;
			}
			break;
		}
		default:
			done_later(kDrdy | kDsc | kErr, kAbrt);
			return;
		}
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xc6:			// SET MULTIPLE MODE
		// Accepts 0, 1, 2, 4, 8 and 16. A count of 12 fails because 12 & 11 is 8; 0 passes and
		// turns the MULTIPLE commands off.
		if (count_ > 16 || (count_ & (count_ - 1)) != 0) {
			done_later(kDrdy | kDsc | kErr, kAbrt);
			return;
		}
		multi = count_;
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xe0: case 0xe2: case 0x94: case 0x96:	// STANDBY (IMMEDIATE)
		standby = true;
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xe1: case 0xe3: case 0x95: case 0x97:	// IDLE (IMMEDIATE)
		standby = false;
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xe5: case 0x98:		// CHECK POWER MODE
		later(cmd_ns, [this] {
			count_ = standby ? 0x00 : 0xff;
			finish(kDrdy | kDsc, 0);
		});
		return;
	case 0x10: case 0x91:		// RECALIBRATE, INITIALIZE DEVICE PARAMETERS
		done_later(kDrdy | kDsc, 0);
		return;
	case 0xf8: case 0x27: {		// READ NATIVE MAX ADDRESS (EXT)
		uint64_t max = sectors - 1;
		bool ext = cmd == 0x27;
		// The 28-bit form reports at most 0x0ffffffe, the last sector range_ok() lets such a
		// command reach.
		if (!ext && max > kLba28Max - 1)
			max = kLba28Max - 1;
		later(cmd_ns, [this, max, ext] {
			for (int i = 0; i < 3; i++) {
				lba_[i] = (uint8_t)(max >> (8 * i));
				lba_hob_[i] = (uint8_t)(max >> (24 + 8 * i));
			}
			if (!ext)
				dev_ = (uint8_t)((dev_ & 0xf0) | ((max >> 24) & 0x0f));
			finish(kDrdy | kDsc, 0);
		});
		return;
	}
	case 0xb0:			// SMART
		if (lba_[1] != 0x4f || lba_[2] != 0xc2) {
			done_later(kDrdy | kDsc | kErr, kAbrt);
			return;
		}
		if (feat_ == 0xd0) {	// READ DATA: a page of zero attributes
			later(cmd_ns, [this] {
				buf_.assign(512, 0);
				buf_[0] = 0x10;
				uint8_t sum = 0;
				// The last byte brings the page's sum to zero: the sum is 0x10 here, so it becomes
				// 0xf0.
				for (int i = 0; i < 511; i++)
					sum = (uint8_t)(sum + buf_[i]);
				buf_[511] = (uint8_t)-sum;
				pos_ = 0;
				pio_left_ = 0;
				pio_sectors_ = false;
				phase_ = Phase::In;
				status = kDrdy | kDsc | kDrq;
				raise();
			});
			return;
		}
		if (feat_ == 0xd8 || feat_ == 0xd9 || feat_ == 0xda) {
			done_later(kDrdy | kDsc, 0);
			return;
		}
		done_later(kDrdy | kDsc | kErr, kAbrt);
		return;
	default:
		done_later(kDrdy | kDsc | kErr, kAbrt);
		return;
	}
}

// Reads the next DRQ block of a PIO read into the buffer.
void
AtaDisk::pio_next_block()
{
	// The last block may be short: 20 sectors in blocks of 8 go as 8, 8 and 4.
	uint32_t k = pio_left_ < pio_block_ ? pio_left_ : pio_block_;
	buf_.assign(k * kSector, 0);
	pos_ = 0;
	uint8_t err = 0;
	if (!io(false, pio_lba_, k, buf_.data(), &err)) {
		finish(kDrdy | kDsc | kErr, err);
		return;
	}
	pio_lba_ += k;
	pio_left_ -= k;
	status = kDrdy | kDsc | kDrq;
	raise();
}

// A whole DRQ block has been moved by the host.
void
AtaDisk::pio_block_done()
{
	if (phase_ == Phase::In) {
		// The last block raised its interrupt when it became ready, so the end of a read is
		// silent. A write does raise one after its last block, through finish().
		if (pio_left_ == 0) {
			phase_ = Phase::None;
			status = kDrdy | kDsc;
			return;
		}
		status = kBsy;
		uint32_t k = pio_left_ < pio_block_ ? pio_left_ : pio_block_;
		later(service_ns(k), [this] { pio_next_block(); });
		return;
	}
	// A block written: commit it, then ask for the next or finish.
	status = kBsy;
	// buf_ holds the block until the event commits it; busy status keeps write_data() from
	// changing it meanwhile.
	uint32_t k = (uint32_t)(buf_.size() / kSector);
	later(service_ns(k), [this, k] {
		uint8_t err = 0;
		if (!io(true, pio_lba_, k, buf_.data(), &err)) {
			finish(kDrdy | kDsc | kErr, err);
			return;
		}
		pio_lba_ += k;
		pio_left_ -= k;
		if (pio_left_ == 0) {
			finish(kDrdy | kDsc, 0);
			return;
		}
		uint32_t n = pio_left_ < pio_block_ ? pio_left_ : pio_block_;
		buf_.assign(n * kSector, 0);
		pos_ = 0;
		status = kDrdy | kDsc | kDrq;
		raise();
	});
}

uint16_t
AtaDisk::read_data()
{
	if (phase_ != Phase::In || !(status & kDrq) || pos_ + 2 > buf_.size())
		return 0xffff;
	uint16_t v = (uint16_t)(buf_[pos_] | buf_[pos_ + 1] << 8);
	pos_ += 2;
	if (pos_ == buf_.size()) {
		if (!pio_sectors_) {
			phase_ = Phase::None;
			status = kDrdy | kDsc;
		} else {
			pio_block_done();
		}
	}
	return v;
}

void
AtaDisk::write_data(uint16_t v)
{
	if (phase_ != Phase::Out || !(status & kDrq) || pos_ + 2 > buf_.size())
		return;
	buf_[pos_] = (uint8_t)v;
	buf_[pos_ + 1] = (uint8_t)(v >> 8);
	pos_ += 2;
	if (pos_ == buf_.size())
		pio_block_done();
}

bool
AtaDisk::check_dma(uint8_t cmd, uint64_t lba, uint32_t count, Dma *d)
{
	last_cmds.push_back(cmd);
	last_counts.push_back(count);
	d->cmd = cmd;
	d->lba = lba;
	d->count = count;
	switch (cmd) {
	case 0xc8: case 0xc9: case 0x25:
		d->write = false;
		break;
	case 0xca: case 0xcb: case 0x35:
		d->write = true;
		break;
	default:
		status = kDrdy | kDsc | kErr;
		error = kAbrt;
		return false;
	}
	uint8_t err = 0;
	if (!range_ok(lba, count, cmd == 0x25 || cmd == 0x35, &err)) {
		status = kDrdy | kDsc | kErr;
		error = err;
		return false;
	}
	// The disk stays busy and ignores task-file writes until transfer_dma() or a reset ends the
	// command.
	status = kBsy;
	return true;
}

void
AtaDisk::transfer_dma(const Dma &d, std::vector<uint8_t> &buf)
{
	iovec v = {buf.data(), buf.size()};
	transfer_dma(d, &v, 1);
}

void
AtaDisk::transfer_dma(const Dma &d, const iovec *segs, size_t nsegs)
{
	uint8_t err = 0;
	standby = false;
	if (!io(d.write, d.lba, d.count, segs, nsegs, &err)) {
		status = kDrdy | kDsc | kErr;
		error = err;
		return;
	}
	status = kDrdy | kDsc;
	error = 0;
}

} // namespace sim
