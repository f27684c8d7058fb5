/*
 * Emulates an ATAPI CD-ROM or, with tape set, a tape drive that takes SCSI packets over the task
 * file. Its register, phase and generation state is separate from AtaDisk's. A PACKET command
 * opens the Ph::Cmd phase, write_data() collects 12 bytes, and packet() or tape_packet() runs
 * them. Data goes to the host through in_phase() and next_chunk() or comes from it through
 * out_phase() and out_done(), in chunks sized by the host's byte count. status_phase() ends a
 * packet command, and scheduled work holds gen2_ so that a reset cancels it.
 */
#include "sim/dev/atapi_drive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint8_t kBsy = 0x80, kDrdy = 0x40, kDsc = 0x10, kDrq = 0x08, kErr = 0x01;
constexpr uint8_t kAbrt = 0x04;
constexpr uint8_t kCoD = 0x1, kIo = 0x2;
constexpr uint64_t kCmdNs = 20000, kChunkNs = 5000;

// IDENTIFY strings are big-endian within each word.
void
put_string(uint16_t *w, size_t words, const char *s)
{
	size_t n = strlen(s);
	for (size_t i = 0; i < words; i++) {
		uint8_t a = 2 * i < n ? (uint8_t)s[2 * i] : ' ';
		uint8_t b = 2 * i + 1 < n ? (uint8_t)s[2 * i + 1] : ' ';
		w[i] = (uint16_t)(a << 8 | b);
	}
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

} // namespace

// By now the base is built, so this call reaches the packet version of reset() and sets its
// signature.
AtapiDrive::AtapiDrive(Machine &m) : AtaDisk(m), m2_(m) { reset(); }

AtapiDrive::~AtapiDrive()
{
	if (fd2_ >= 0)
		close(fd2_);
}

bool
AtapiDrive::open(const std::string &path, std::string *err)
{
	fd2_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd2_ < 0 || fstat(fd2_, &st) != 0) {
		*err = path + ": " + strerror(errno);
		return false;
	}
	blocks = (uint64_t)st.st_size / kBlock;
	if (blocks == 0) {
		*err = path + ": smaller than one 2048-byte block";
		return false;
	}
	return true;
}

void
AtapiDrive::reset()
{
	// Cancels the work still scheduled. Sense data, a pending unit attention, the tape position
	// and ctl2_ are left as they were.
	gen2_++;
	ph_ = Ph::None;
	data_.clear();
	cmd_.clear();
	// The signature of a packet device.
	ireason_ = 1;
	sector_ = 1;
	bc_lo_ = 0x14;
	bc_hi_ = 0xeb;
	dev2_ = 0;
	st_ = kDrdy | kDsc;
	err_ = 0x01;
}

void
AtapiDrive::raise_intr()
{
	if (!(ctl2_ & 0x02) && intrq)
		intrq();
}

uint8_t
AtapiDrive::read_reg(Reg r)
{
	switch (r) {
	case Error:
		return err_;
	case Count:
		return ireason_;
	case LbaLo:
		return sector_;
	case LbaMid:
		return bc_lo_;
	case LbaHi:
		return bc_hi_;
	case Device:
		return dev2_;
	case Status:
	case Ctl:
		return st_;
	default:
		return 0xff;
	}
}

void
AtapiDrive::write_reg(Reg r, uint8_t v)
{
	if (r == Ctl) {
		bool was_srst = ctl2_ & 0x04;
		ctl2_ = v;
		if (v & 0x04) {
			gen2_++;
			st_ = kBsy;
		} else if (was_srst) {
			reset();
		}
		return;
	}
	// ATAPI soft reset is taken even while busy.
	if (r == Status && v == 0x08) {
		command(v);
		return;
	}
	if (st_ & (kBsy | kDrq))
		return;
	switch (r) {
	case Error:
		feat2_ = v;
		break;
	case Count:
		// The drive reports its interrupt reason in the same field the host writes Count to, and
		// SET FEATURES takes the transfer mode from it.
		ireason_ = v;
		break;
	case LbaLo:
		sector_ = v;
		break;
	case LbaMid:
		bc_lo_ = v;
		break;
	case LbaHi:
		bc_hi_ = v;
		break;
	case Device:
		dev2_ = v;
		break;
	case Status:
		command(v);
		break;
	default:
		break;
	}
}

void
AtapiDrive::command(uint8_t cmd)
{
	last_cmds.push_back(cmd);
	switch (cmd) {
	case 0x08:		// ATAPI SOFT RESET
		soft_resets++;
		reset();
		return;
	case 0xa1: {		// IDENTIFY PACKET DEVICE
		uint16_t id[256] = {};
		// Packet device, CD-ROM, removable, microprocessor DRQ, 12-byte
		// packets.
		id[0] = (uint16_t)(0x8000 | (tape ? 1 : 5) << 8 | 0x80);
		put_string(&id[10], 10, "ZRVX0001");
		put_string(&id[23], 4, "1.0");
		put_string(&id[27], 20, tape ? "ZRVX simulated tape" : "ZRVX simulated CD-ROM");
		id[49] = 0x0200;	// LBA
		id[53] = 0x0002;	// words 64-70 valid
		id[64] = 0x0003;	// PIO 3 and 4
		id[80] = 0x0040;
		data_.assign(512, 0);
		for (int i = 0; i < 256; i++) {
			data_[2 * i] = (uint8_t)id[i];
			data_[2 * i + 1] = (uint8_t)(id[i] >> 8);
		}
		pos_ = 0;
		// IDENTIFY data goes as one chunk of 512 bytes whatever byte count the host set, and ends
		// without a status phase.
		chunk_end_ = 512;
		ph_ = Ph::Identify;
		st_ = kDrdy | kDsc | kDrq;
		raise_intr();
		return;
	}
	case 0xef:		// SET FEATURES
		// A PIO mode above pio_accept is refused: with pio_accept at 3, 0x0c asks for mode 4 and
		// is aborted. Other settings succeed and change nothing.
		if (feat2_ == 0x03 && (ireason_ & 0xf8) == 0x08 && (ireason_ & 7) > pio_accept) {
			st_ = kDrdy | kErr;
			err_ = kAbrt;
		} else {
			st_ = kDrdy | kDsc;
			err_ = 0;
		}
		raise_intr();
		return;
	case 0xa0:		// PACKET
		if (feat2_ & 0x01) {	// no DMA here
			st_ = kDrdy | kErr;
			err_ = kAbrt;
			raise_intr();
			return;
		}
		// The limit is saved because next_chunk() and out_phase() overwrite these registers with
		// each chunk's size. It is made even so that no 16-bit word is split between chunks:
		// 0x0801 becomes 0x0800.
		limit_ = (uint16_t)(bc_lo_ | bc_hi_ << 8);
		if (limit_ == 0)
			limit_ = 0xfffe;
		limit_ &= (uint16_t)~1;
		cmd_.clear();
		ph_ = Ph::Cmd;
		ireason_ = kCoD;
		st_ = kDrdy | kDrq;
		return;
	default:		// everything else is for disks
		st_ = kDrdy | kErr;
		err_ = kAbrt;
		raise_intr();
		return;
	}
}

uint16_t
AtapiDrive::read_data()
{
	if (ph_ != Ph::In && ph_ != Ph::Identify)
		return 0xffff;
	uint16_t v = 0;
	if (pos_ < data_.size())
		v = data_[pos_];
	// Data of odd length ends in a word with a zero high byte: 5 bytes take three reads, the last
	// leaving pos_ at 6.
	if (pos_ + 1 < data_.size())
		v = (uint16_t)(v | data_[pos_ + 1] << 8);
	pos_ += 2;
	if (pos_ < chunk_end_)
		return v;
	if (ph_ == Ph::Identify) {
		ph_ = Ph::None;
		st_ = kDrdy | kDsc;
		return v;
	}
	// The chunk is read: the next one, or the status.
	st_ = kBsy;
	uint64_t g = gen2_;
	m2_.clock.schedule_in(kChunkNs, [this, g] {
		if (g == gen2_)
			next_chunk();
	});
	return v;
}

void
AtapiDrive::write_data(uint16_t v)
{
	if (ph_ == Ph::Out) {
		if (pos_ < data_.size())
			data_[pos_] = (uint8_t)v;
		if (pos_ + 1 < data_.size())
			data_[pos_ + 1] = (uint8_t)(v >> 8);
		// Words past the real data are counted rather than stored; out_phase() asks for them when
		// out_excess is set.
		if (pos_ >= data_.size()) {
			out_pad_bytes += 2;
			out_pad_nonzero += v != 0;
		}
		pos_ += 2;
		if (pos_ < chunk_end_)
			return;
		st_ = kBsy;
		uint64_t g = gen2_;
		m2_.clock.schedule_in(kChunkNs, [this, g] {
			if (g != gen2_)
				return;
			// Zero tells out_phase() to carry on with the same buffer instead of starting a new
			// one.
			if (pos_ >= data_.size())
				out_done();
			else
				out_phase(0);
		});
		return;
	}
	if (ph_ != Ph::Cmd)
		return;
	cmd_.push_back((uint8_t)v);
	cmd_.push_back((uint8_t)(v >> 8));
	// Six words make a packet. The phase is closed before packet() runs, so further words are
	// ignored.
	if (cmd_.size() < 12)
		return;
	ph_ = Ph::None;
	st_ = kBsy;
	uint64_t g = gen2_;
	m2_.clock.schedule_in(kCmdNs, [this, g] {
		if (g == gen2_)
			packet();
	});
}

void
AtapiDrive::status_phase(uint8_t key, uint8_t asc)
{
	ph_ = Ph::None;
	ireason_ = kCoD | kIo;
	// A failure leaves its key and code for REQUEST SENSE to collect, and a later success does not
	// clear them. Key 2 puts 0x20 in the error register.
	if (key != 0) {
		sense_key_ = key;
		sense_asc_ = asc;
		err_ = (uint8_t)(key << 4);
		st_ = (uint8_t)(kDrdy | dsc() | kErr);
	} else {
		err_ = 0;
		st_ = (uint8_t)(kDrdy | dsc());
	}
	raise_intr();
}

void
AtapiDrive::in_phase(std::vector<uint8_t> data)
{
	data_ = std::move(data);
	pos_ = 0;
	chunk_end_ = 0;
	next_chunk();
}

// The host sends len bytes in chunks the byte-count limit allows.
void
AtapiDrive::out_phase(size_t len)
{
	if (len != 0) {
		data_.assign(len, 0);
		pos_ = 0;
	}
	// 5000 bytes under a limit of 2048 are asked for as 2048, 2048 and 904, with out_excess added
	// to the last.
	size_t n = data_.size() - pos_;
	if (n > limit_)
		n = limit_;
	if (pos_ + n == data_.size())
		n += out_excess;
	chunk_end_ = pos_ + n;
	bc_lo_ = (uint8_t)n;
	bc_hi_ = (uint8_t)(n >> 8);
	ph_ = Ph::Out;
	ireason_ = 0;
	st_ = kDrdy | kDrq;
	raise_intr();
}

void
AtapiDrive::out_done()
{
	const uint8_t *c = cmd_.data();
	// Writing on a tape discards whatever lay from this position on. The parameter data of MODE
	// SELECT falls through unused.
	if (c[0] == 0x0a)
		tape_items.resize(tape_pos);
	if (c[0] == 0x0a) {
		// tape_packet() asked for a whole number of blocks, so the last slice ends exactly at the
		// end of data_.
		for (size_t off = 0; off < data_.size(); off += kTapeBlock) {
			tape_items.push_back({false, std::vector<uint8_t>(data_.begin() + (long)off,
			    data_.begin() + (long)(off + kTapeBlock))});
			tape_pos++;
		}
	}
	status_phase(0, 0);
}

void
AtapiDrive::next_chunk()
{
	if (pos_ >= data_.size()) {
		status_phase(0, 0);
		return;
	}
	size_t n = data_.size() - pos_;
	if (n > limit_)
		n = limit_;
	size_t offered = n + excess;
	// The surplus reads as zero bytes past the data.
	if (pos_ + offered > data_.size())
		data_.resize(pos_ + offered, 0);
	chunk_end_ = pos_ + offered;
	bc_lo_ = (uint8_t)offered;
	bc_hi_ = (uint8_t)(offered >> 8);
	ph_ = Ph::In;
	ireason_ = kIo;
	st_ = kDrdy | kDrq;
	raise_intr();
}

void
AtapiDrive::packet()
{
	const uint8_t *c = cmd_.data();
	uint8_t op = c[0];
	packets.push_back(op);
	// A pending unit attention fails one command and is then cleared, so the retry runs. INQUIRY
	// and REQUEST SENSE pass, and the latter can fetch the cause.
	if (op != 0x03 && op != 0x12 && unit_attention_) {
		unit_attention_ = false;
		status_phase(6, 0x29);
		return;
	}
	if (tape) {
		// False means no phase was started, so the error status has to come from here.
		if (!tape_packet(c))
			status_phase(5, 0x20);
		return;
	}
	auto alloc16 = [c](int at) { return (size_t)(c[at] << 8 | c[at + 1]); };
	auto cut = [](std::vector<uint8_t> v, size_t n) {
		if (v.size() > n)
			v.resize(n);
		return v;
	};
	switch (op) {
	case 0x00:		// TEST UNIT READY
		status_phase(medium ? 0 : 2, medium ? 0 : 0x3a);
		return;
	case 0x03: {		// REQUEST SENSE
		std::vector<uint8_t> s(18, 0);
		s[0] = 0x70;
		s[2] = sense_key_;
		s[7] = 10;
		s[12] = sense_asc_;
		sense_key_ = sense_asc_ = 0;
		in_phase(cut(s, c[4]));
		return;
	}
	case 0x12: {		// INQUIRY
		std::vector<uint8_t> q(36, ' ');
		q[0] = 5;
		q[1] = 0x80;
		q[2] = 0;
		q[3] = 0x21;
		q[4] = 31;
		q[5] = q[6] = q[7] = 0;
		memcpy(&q[8], "ZRVX", 4);
		memcpy(&q[16], "CD-ROM", 6);
		memcpy(&q[32], "1.0", 3);
		in_phase(cut(q, c[4]));
		return;
	}
	case 0x1b:		// START STOP UNIT
	case 0x1e:		// PREVENT ALLOW MEDIUM REMOVAL
		status_phase(0, 0);
		return;
	case 0x25: {		// READ CAPACITY(10)
		if (!medium) {
			status_phase(2, 0x3a);
			return;
		}
		std::vector<uint8_t> r(8, 0);
		put_be32(&r[0], (uint32_t)(blocks - 1));
		put_be32(&r[4], kBlock);
		in_phase(r);
		return;
	}
	case 0x28: {		// READ(10)
		uint64_t lba = be32(c + 2);
		uint32_t n = (uint32_t)alloc16(7);
		if (!medium) {
			status_phase(2, 0x3a);
			return;
		}
		// The sum is 64-bit, so an LBA near 0xffffffff cannot wrap past the check.
		if (lba + n > blocks) {
			status_phase(5, 0x21);
			return;
		}
		std::vector<uint8_t> d((size_t)n * kBlock);
		// The whole range is read before the first chunk is offered. A short read counts as a
		// medium error, and the host then gets no data.
		if (n != 0 && pread(fd2_, d.data(), d.size(), (off_t)(lba * kBlock)) !=
		    (ssize_t)d.size()) {
			status_phase(3, 0x11);
			return;
		}
		if (n == 0) {
			status_phase(0, 0);
			return;
		}
		in_phase(std::move(d));
		return;
	}
	case 0x43: {		// READ TOC, format 0: one data track and the lead-out
		// from the starting track on, in blocks or (MSF bit) minutes,
		// seconds and frames.
		const bool msf = (c[1] & 0x02) != 0;
		const uint8_t start = c[6];
		std::vector<uint8_t> t(4, 0);
		t[2] = 1;
		t[3] = 1;
		auto entry = [&](uint8_t track, uint64_t lba) {
			uint8_t e[8] = {0, 0x14, track, 0, 0, 0, 0, 0};
			if (msf) {
				// MSF addresses start 150 frames in, at 75 frames a second. LBA 0 is 0:02:00, and
				// 300000 gives 300150 frames or 66:42:00.
				const uint64_t f = lba + 150;
				e[5] = (uint8_t)(f / (60 * 75));
				e[6] = (uint8_t)(f / 75 % 60);
				e[7] = (uint8_t)(f % 75);
			} else {
				put_be32(&e[4], (uint32_t)lba);
			}
			t.insert(t.end(), e, e + 8);
		};
		if (start <= 1)
			entry(1, 0);
		entry(0xaa, blocks);
		// The length leaves out its own two bytes and is set before the cut, so a truncated reply
		// still tells the full size: 20 - 2 = 18 with both entries.
		t[1] = (uint8_t)(t.size() - 2);
		in_phase(cut(t, alloc16(7)));
		return;
	}
	case 0x5a: {		// MODE SENSE(10): the header alone
		std::vector<uint8_t> h(8, 0);
		h[1] = 6;
		in_phase(cut(h, alloc16(7)));
		return;
	}
	default:
		status_phase(5, 0x20);
		return;
	}
}

// The sequential-access commands of the tape drive; false for an unknown one.
bool
AtapiDrive::tape_packet(const uint8_t *c)
{
	uint32_t n = (uint32_t)c[2] << 16 | c[3] << 8 | c[4];
	switch (c[0]) {
	case 0x00:		// TEST UNIT READY
	case 0x1e:		// PREVENT ALLOW MEDIUM REMOVAL
		status_phase(0, 0);
		return true;
	case 0x01:		// REWIND
	case 0x1b:		// LOAD UNLOAD
		tape_pos = 0;
		status_phase(0, 0);
		return true;
	case 0x03: {		// REQUEST SENSE
		std::vector<uint8_t> s(18, 0);
		s[0] = 0x70;
		s[2] = sense_key_;
		s[7] = 10;
		s[12] = sense_asc_;
		sense_key_ = sense_asc_ = 0;
		std::vector<uint8_t> v = s;
		if (v.size() > c[4])
			v.resize(c[4]);
		in_phase(v);
		return true;
	}
	case 0x12: {		// INQUIRY
		std::vector<uint8_t> q(36, ' ');
		q[0] = 1;
		q[1] = 0x80;
		q[2] = q[3] = q[5] = q[6] = q[7] = 0;
		q[4] = 31;
		memcpy(&q[8], "ZRVX", 4);
		memcpy(&q[16], "TAPE", 4);
		memcpy(&q[32], "1.0", 3);
		if (q.size() > c[4])
			q.resize(c[4]);
		in_phase(q);
		return true;
	}
	case 0x1a: {		// MODE SENSE(6): the capabilities page, 1024-byte blocks
		std::vector<uint8_t> m(4 + 24, 0);
		m[4] = 0x2a;
		m[5] = 22;
		m[4 + 7] = 0x04;
		if (m.size() > c[4])
			m.resize(c[4]);
		in_phase(m);
		return true;
	}
	case 0x15:		// MODE SELECT(6): taken and ignored
		// This must not reach out_phase(), where a length of zero means continuing an earlier
		// transfer.
		if (c[4] == 0) {
			status_phase(0, 0);
			return true;
		}
		out_phase(c[4]);
		return true;
	case 0x0a:		// WRITE(6), fixed blocks
		// A transfer not in fixed blocks is reported as unknown, and packet() answers with key 5,
		// code 0x20.
		if (!(c[1] & 1))
			return false;
		if (n == 0) {
			status_phase(0, 0);
			return true;
		}
		out_phase((size_t)n * kTapeBlock);
		return true;
	case 0x08: {		// READ(6), fixed blocks
		if (!(c[1] & 1))
			return false;
		std::vector<uint8_t> d;
		for (uint32_t i = 0; i < n; i++) {
			if (tape_pos >= tape_items.size() || tape_items[tape_pos].filemark) {
				if (tape_pos < tape_items.size())
					tape_pos++;
				// Short by the blocks not read.
				sense_key_ = 0;
				status_phase(0, 0);
				return true;
			}
			auto &b = tape_items[tape_pos++].data;
			d.insert(d.end(), b.begin(), b.end());
		}
		in_phase(d);
		return true;
	}
	case 0x10:		// WRITE FILEMARKS
		// Like a data write, this cuts the tape at the current position, even when n is zero and
		// no mark follows.
		tape_items.resize(tape_pos);
		for (uint32_t i = 0; i < n; i++) {
			tape_items.push_back({true, {}});
			tape_pos++;
		}
		status_phase(0, 0);
		return true;
	case 0x11: {		// SPACE filemarks
		// Sign-extends the 24-bit count: 0xfffffe becomes -2, two marks backwards.
		int32_t count = (int32_t)(n & 0x800000 ? n - 0x1000000 : n);
		if ((c[1] & 7) == 1) {
			// Forward stops after the mark, backward in front of it. On data, data, mark, data, a
			// count of 1 from position 0 ends at 3, and -1 from position 4 ends at 2.
			while (count > 0 && tape_pos < tape_items.size())
				if (tape_items[tape_pos++].filemark)
					count--;
			while (count < 0 && tape_pos > 0)
				if (tape_items[--tape_pos].filemark)
					count++;
		}
		status_phase(0, 0);
		return true;
	}
	default:
		return false;
	}
}

} // namespace sim
