/*
 * Answers SCSI commands for targets on a simulated bus, with a disk backed by a host file as one
 * kind of unit. An exchange runs in two halves: start() decodes the command, sets status,
 * direction and length and prepares data in; finish() follows the data phase and carries out
 * writes. Target stands between bus and unit, where it can refuse a command, counts those in
 * progress and negotiates transfer settings. A failed unit command leaves its reason in the sense
 * data for a later REQUEST SENSE.
 */
#include "sim/dev/scsi/scsi_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::scsi {

namespace {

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

void
put_text(uint8_t *p, size_t n, const std::string &s)
{
	memset(p, ' ', n);
	memcpy(p, s.data(), std::min(n, s.size()));
}

// Data in no longer than the allocation length the command gave.
void
give(Exchange &x, std::vector<uint8_t> d, uint32_t alloc)
{
	if (d.size() > alloc)
		d.resize(alloc);
	// An allocation length of 0 leaves nothing to send, and the direction must then say so or the
	// initiator would wait for a data phase.
	x.dir = d.empty() ? Dir::None : Dir::In;
	x.want = (uint32_t)d.size();
	x.in = std::move(d);
}

} // namespace

std::vector<uint8_t>
Sense::bytes() const
{
	std::vector<uint8_t> s(18, 0);
	s[0] = 0x70 | (valid ? 0x80 : 0);
	s[2] = key;
	put_be32(&s[3], info);
	// Additional length: the 18 bytes less the 8 up to and including this one.
	s[7] = 10;
	s[12] = asc;
	s[13] = ascq;
	return s;
}

Disk::~Disk()
{
	if (fd_ >= 0)
		close(fd_);
}

bool
Disk::open(const std::string &path, std::string *err)
{
	fd_ = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
	if (fd_ < 0) {
		*err = path + ": " + strerror(errno);
		return false;
	}
	struct stat st;
	if (fstat(fd_, &st) != 0) {
		*err = path + ": " + strerror(errno);
		return false;
	}
	// Rounds down, so a partial block at the end of the file cannot be addressed.
	blocks = (uint64_t)st.st_size / kBlock;
	return true;
}

void
request_sense(Unit &u, Exchange &x, uint32_t alloc)
{
	// Take the bytes before clearing: sense is reported once, and a second request finds it empty.
	std::vector<uint8_t> s = u.sense.bytes();
	u.sense = Sense{};
	give(x, s, alloc);
}

std::vector<uint8_t>
inquiry_data(uint8_t type, bool removable, const std::string &vendor, const std::string &product,
    const std::string &revision)
{
	std::vector<uint8_t> d(36, 0);
	d[0] = type;
	d[1] = removable ? 0x80 : 0;
	d[2] = 0x02;
	d[3] = 0x02;
	d[4] = 31;
	put_text(&d[8], 8, vendor);
	put_text(&d[16], 16, product);
	put_text(&d[32], 4, revision);
	return d;
}

void
check_condition(Unit &u, Exchange &x, uint8_t key, uint8_t asc, uint8_t ascq)
{
	// Setting ended tells Target::start() to take the command off its count at once, and makes the
	// unit's finish() leave it alone.
	u.sense = Sense{};
	u.sense.key = key;
	u.sense.asc = asc;
	u.sense.ascq = ascq;
	x.status = CHECK_CONDITION;
	x.dir = Dir::None;
	x.want = 0;
	x.in.clear();
	x.ended = true;
}

void
data_in(Exchange &x, std::vector<uint8_t> d, uint32_t alloc)
{
	give(x, std::move(d), alloc);
}

void
Disk::fail(Exchange &x, uint8_t key, uint8_t asc, uint8_t ascq)
{
	check_condition(*this, x, key, asc, ascq);
}

bool
Disk::rw(Exchange &x, uint64_t lba, uint32_t count, bool write)
{
	// Compared by subtraction so that lba + count cannot overflow. With 100 blocks, lba 90 and
	// count 20 fail because 20 > 10; lba 100 with count 0 passes.
	if (lba > blocks || count > blocks - lba) {
		fail(x, ILLEGAL_REQUEST, 0x21);	// block address out of range
		return false;
	}
	if (write && read_only) {
		fail(x, 0x7, 0x27);	// data protect: write protected
		return false;
	}
	x.want = count * kBlock;
	if (count == 0) {
		x.dir = Dir::None;
		return true;
	}
	// A write just announces its length here; the data goes to the file in finish().
	if (write) {
		x.dir = Dir::Out;
		return true;
	}
	x.dir = Dir::In;
	x.in.assign(x.want, 0);
	if (pread(fd_, x.in.data(), x.want, (off_t)(lba * kBlock)) != (ssize_t)x.want) {
		fail(x, MEDIUM_ERROR, 0x11);	// unrecovered read error
		return false;
	}
	bytes_read += x.want;
	return true;
}

void
Disk::start(Exchange &x)
{
	commands++;
	const uint8_t *c = x.cdb.data();
	const uint8_t op = x.cdb.empty() ? 0xff : c[0];
	x.status = GOOD;
	x.ended = false;
	if (op != 0x03)
		sense = Sense{};
	// Reported once, to the first command that is neither INQUIRY nor REQUEST SENSE; those two go
	// through and leave it pending.
	if (attention && op != 0x12 && op != 0x03) {
		attention = false;
		fail(x, UNIT_ATTENTION, 0x29);	// power on or reset occurred
		return;
	}
	// The CDB's length by its group must be there.
	static constexpr uint8_t group_len[8] = {6, 10, 10, 0, 16, 12, 0, 0};
	const uint8_t need = group_len[op >> 5];
	// Groups marked 0 are refused. An empty CDB became opcode 0xff, group 7, so it stops here
	// before c is read; past this test the handlers may index c up to the group's length.
	if (need == 0 || x.cdb.size() < need) {
		fail(x, ILLEGAL_REQUEST, 0x20);	// invalid command operation code
		return;
	}
	switch (op) {
	case 0x00:	// test unit ready
	case 0x1b:	// start stop unit
	case 0x1e:	// prevent allow medium removal
	case 0x35:	// synchronize cache (10)
	case 0x2f:	// verify (10)
		return;
	case 0x03:	// request sense
		request_sense(*this, x, c[4]);
		return;
	case 0x12: {	// inquiry
		if (c[1] & 1) {
			fail(x, ILLEGAL_REQUEST, 0x24);
			return;
		}
		std::vector<uint8_t> d(36, 0);
		d[0] = 0x00;	// direct access
		d[2] = 0x03;	// SCSI-3
		d[3] = 0x02;
		d[4] = 31;
		d[7] = 0x02 | 0x10 | 0x20;	// tagged queueing, sync, wide 16
		put_text(&d[8], 8, vendor);
		put_text(&d[16], 16, product);
		put_text(&d[32], 4, revision);
		give(x, d, (uint32_t)c[3] << 8 | c[4]);
		return;
	}
	case 0x15:	// mode select (6): taken, nothing kept
		x.dir = c[4] ? Dir::Out : Dir::None;
		x.want = c[4];
		return;
	case 0x1a:
	case 0x5a: {	// mode sense (6) / (10)
		const bool ten = op == 0x5a;
		const uint8_t page = c[2] & 0x3f;
		std::vector<uint8_t> p;
		auto add_page = [&](uint8_t code, std::vector<uint8_t> body) {
			p.push_back(code);
			p.push_back((uint8_t)body.size());
			p.insert(p.end(), body.begin(), body.end());
		};
		// The geometry is made up of 64 heads and 32 sectors, 2048 blocks a cylinder: 2097152
		// blocks give 1024 cylinders. The pages have 24 bits for it.
		const uint32_t cyl = (uint32_t)std::min<uint64_t>(blocks / (64 * 32), 0xffffff);
		if (page == 0x04 || page == 0x3f)
			add_page(0x04, {(uint8_t)(cyl >> 16), (uint8_t)(cyl >> 8), (uint8_t)cyl, 64, 0, 0,
			    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1c, 0x20, 0, 0, 0, 0});
		if (page == 0x05 || page == 0x3f)
			add_page(0x05, {0, 0, 64, 32, 0x02, 0x00, (uint8_t)(cyl >> 8), (uint8_t)cyl, 0,
			    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1c, 0x20, 0, 0, 0, 0, 0, 0});
		if (page == 0x08 || page == 0x3f)
			add_page(0x08, {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
		if (page == 0x00) {
			// no page: the header and block descriptor alone
		} else if (p.empty()) {
			fail(x, ILLEGAL_REQUEST, 0x24);
			return;
		}
		std::vector<uint8_t> d;
		const bool dbd = c[1] & 0x08;
		std::vector<uint8_t> bd;
		if (!dbd) {
			bd.assign(8, 0);
			// The count is written first and its top byte then overwritten, because the density
			// code shares these four bytes with a 24-bit count.
			put_be32(&bd[0], (uint32_t)std::min<uint64_t>(blocks, 0xffffffff));
			bd[0] = 0;	// density code
			put_be32(&bd[4], kBlock);
		}
		if (ten) {
			d.assign(8, 0);
			d[7] = (uint8_t)bd.size();
		} else {
			d.assign(4, 0);
			d[3] = (uint8_t)bd.size();
		}
		d.insert(d.end(), bd.begin(), bd.end());
		d.insert(d.end(), p.begin(), p.end());
		// The length leaves out its own field: page 0 with a block descriptor gives 12 - 1 = 11 in
		// the short form and 16 - 2 = 14 in the long one. It is set before give() cuts the data,
		// so the host learns the full size.
		if (ten) {
			d[0] = (uint8_t)((d.size() - 2) >> 8);
			d[1] = (uint8_t)(d.size() - 2);
		} else {
			d[0] = (uint8_t)(d.size() - 1);
		}
		give(x, d, ten ? ((uint32_t)c[7] << 8 | c[8]) : c[4]);
		return;
	}
	case 0x25: {	// read capacity (10)
		std::vector<uint8_t> d(8, 0);
		// This is the last block address, not the count: 1000 blocks answer 999.
		put_be32(&d[0], blocks ? (uint32_t)std::min<uint64_t>(blocks - 1, 0xffffffff) : 0);
		put_be32(&d[4], kBlock);
		give(x, d, 8);
		return;
	}
	case 0x9e: {	// service action in: read capacity (16)
		if ((c[1] & 0x1f) != 0x10) {
			fail(x, ILLEGAL_REQUEST, 0x24);
			return;
		}
		std::vector<uint8_t> d(32, 0);
		put_be32(&d[0], (uint32_t)((blocks - 1) >> 32));
		put_be32(&d[4], (uint32_t)(blocks - 1));
		put_be32(&d[8], kBlock);
		give(x, d, be32(&c[10]));
		return;
	}
	case 0x08:
	case 0x0a: {	// read (6) / write (6)
		const uint64_t lba = (uint32_t)(c[1] & 0x1f) << 16 | (uint32_t)c[2] << 8 | c[3];
		// A count of 0 means 256 blocks in the 6-byte form; in the longer forms it means none.
		rw(x, lba, c[4] ? c[4] : 256, op == 0x0a);
		return;
	}
	case 0x28:
	case 0x2a:	// read (10) / write (10)
		rw(x, be32(&c[2]), (uint32_t)c[7] << 8 | c[8], op == 0x2a);
		return;
	case 0xa8:
	case 0xaa:	// read (12) / write (12)
		rw(x, be32(&c[2]), be32(&c[6]), op == 0xaa);
		return;
	case 0x88:
	case 0x8a:	// read (16) / write (16)
		rw(x, (uint64_t)be32(&c[2]) << 32 | be32(&c[6]), be32(&c[10]), op == 0x8a);
		return;
	default:
		fail(x, ILLEGAL_REQUEST, 0x20);
		return;
	}
}

void
Disk::finish(Exchange &x)
{
	if (x.ended || x.dir != Dir::Out)
		return;
	const uint8_t *c = x.cdb.data();
	// MODE SELECT also sends data out; its bytes are dropped here.
	if (c[0] != 0x0a && c[0] != 0x2a && c[0] != 0xaa && c[0] != 0x8a)
		return;
	const uint64_t lba = c[0] == 0x0a ? ((uint32_t)(c[1] & 0x1f) << 16 | (uint32_t)c[2] << 8 | c[3])
	    : c[0] == 0x8a ? ((uint64_t)be32(&c[2]) << 32 | be32(&c[6])) : be32(&c[2]);
	// Checked before pwrite, which reads x.want bytes from the buffer. The address range was
	// already checked by rw().
	if (x.out.size() < x.want) {
		fail(x, ABORTED_COMMAND, 0x4b);	// data phase error
		return;
	}
	if (pwrite(fd_, x.out.data(), x.want, (off_t)(lba * kBlock)) != (ssize_t)x.want) {
		fail(x, MEDIUM_ERROR, 0x0c);	// write error
		return;
	}
	bytes_written += x.want;
}

// Negotiation. Extended messages are 0x01, length, code, arguments.
std::vector<uint8_t>
Target::sdtr(uint8_t period, uint8_t offset)
{
	if (sdtr_answer == Answer::Reject)
		return {0x07};
	// Factor 9 needs DT clocking, which only PPR can agree.
	uint8_t p = std::max(period, std::max<uint8_t>(min_period, 10));
	uint8_t o = std::min(offset, max_offset);
	// Halves the speed after the limits are applied: period 12 and offset 15 become 24 and 7. An
	// offset of 0 means asynchronous, so the period goes to 0 too.
	if (sdtr_answer == Answer::Lower) {
		p = (uint8_t)std::min(255, p * 2);
		o = (uint8_t)(o / 2);
	}
	if (o == 0)
		p = 0;
	agreed.period = p;
	agreed.offset = o;
	agreed.ppr_opts = 0;
	return {0x01, 0x03, 0x01, p, o};
}

std::vector<uint8_t>
Target::wdtr(uint8_t width)
{
	if (wdtr_answer == Answer::Reject)
		return {0x07};
	uint8_t w = std::min(width, max_width);
	if (wdtr_answer == Answer::Lower)
		w = 0;
	// Answers with more than was asked, without regard to max_width, to try how the initiator
	// takes it.
	if (wdtr_answer == Answer::Wider)
		w = (uint8_t)(width + 1);
	agreed.width = w;
	// A width agreement drops any synchronous agreement.
	agreed.period = agreed.offset = agreed.ppr_opts = 0;
	return {0x01, 0x02, 0x03, w};
}

std::vector<uint8_t>
Target::ppr_msg(uint8_t period, uint8_t offset, uint8_t width, uint8_t opts)
{
	if (!ppr || ppr_answer == Answer::Reject)
		return {0x07};
	// Of the options just the DT bit can be agreed. An offer of period 9 stays 9 with it, if
	// min_period allows, and becomes 10 without it.
	uint8_t o_opts = dt ? (uint8_t)(opts & 0x02) : 0;
	uint8_t p = std::max(period, min_period);
	// Factor 9 (12.5 ns) exists only with DT clocking.
	if (!(o_opts & 0x02) && p < 10)
		p = 10;
	uint8_t o = std::min(offset, max_offset);
	uint8_t w = std::min(width, max_width);
	if (ppr_answer == Answer::Lower) {
		p = (uint8_t)std::min(255, p * 2);
		o = (uint8_t)(o / 2);
	}
	if (o == 0)
		p = 0;
	agreed = Xfer{p, o, w, o_opts};
	return {0x01, 0x06, 0x04, p, 0, o, w, o_opts};
}

void
Target::start(Exchange &x)
{
	x.ended = false;
	x.status = GOOD;
	x.dir = Dir::None;
	x.want = 0;
	x.in.clear();
	x.out.clear();
	if (!x.cdb.empty())
		opcodes.push_back(x.cdb[0]);
	if (busy_next) {
		busy_next--;
		x.status = BUSY;
		x.ended = true;
		return;
	}
	// The depth limit applies to tagged commands; refused ones are logged in opcodes but not added
	// to outstanding.
	if (queue_full_next || (x.tagged && outstanding >= depth)) {
		if (queue_full_next)
			queue_full_next--;
		x.status = QUEUE_FULL;
		x.ended = true;
		return;
	}
	Unit *u = lun(x.lun);
	if (!u) {
		// No such LUN: inquiry says "not present", anything else fails.
		if (!x.cdb.empty() && x.cdb[0] == 0x12) {
			std::vector<uint8_t> d(36, 0);
			d[0] = 0x7f;
			give(x, d, (uint32_t)x.cdb[3] << 8 | x.cdb[4]);
			return;
		}
		x.status = CHECK_CONDITION;
		x.ended = true;
		return;
	}
	// Counted before the unit runs and taken back if the command ended at once; otherwise finish()
	// takes it back.
	outstanding++;
	u->start(x);
	if (x.ended)
		outstanding--;
}

void
Target::finish(Exchange &x)
{
	Unit *u = lun(x.lun);
	// The ended test keeps a command from being subtracted twice. The unit's finish() may itself
	// set ended on failure, and the count still drops.
	if (u && !x.ended) {
		u->finish(x);
		outstanding--;
	}
	x.ended = true;
}

void
Target::reset()
{
	resets++;
	outstanding = 0;
	agreed = Xfer{};
	for (auto &u : luns)
		if (u)
			u->reset();
}

Target *
Bus::add(unsigned id)
{
	if (id >= targets.size())
		return nullptr;
	// Replaces a target already at this id, so earlier pointers to it become invalid.
	targets[id] = std::make_unique<Target>();
	return targets[id].get();
}

Target *
Bus::select(unsigned id)
{
	// Works once: the selection meets a bus reset and gets no answer, without counting as a
	// timeout.
	if (reset_next) {
		reset_next = false;
		reset();
		return nullptr;
	}
	Target *t = id < targets.size() ? targets[id].get() : nullptr;
	if (!t) {
		timeouts++;
		return nullptr;
	}
	t->selections++;
	return t;
}

void
Bus::reset()
{
	resets++;
	for (auto &t : targets)
		if (t)
			t->reset();
}

Disk *
add_disk(Bus &b, unsigned id, const std::string &path, std::string *err)
{
	Target *t = b.targets[id] ? b.targets[id].get() : b.add(id);
	auto d = std::make_unique<Disk>();
	// Opened before it is attached, so a failure leaves any unit already at LUN 0 in place. The
	// target owns the disk; the caller gets a plain pointer.
	if (!d->open(path, err))
		return nullptr;
	Disk *p = d.get();
	t->luns[0] = std::move(d);
	return p;
}

} // namespace sim::scsi
