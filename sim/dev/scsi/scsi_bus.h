// A parallel SCSI bus as host adapter models see it: sixteen target ids,
// each target with its logical units running a command set, its transfer
// limits and its answers to the negotiation messages, and the faults a
// test can put on the bus. The model is adapter-independent: an adapter
// model selects a target, hands it the command, moves the data and takes
// the status; the bus says what a target would have done on the wire.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::scsi {

// Status bytes.
enum : uint8_t {
	GOOD = 0x00,
	CHECK_CONDITION = 0x02,
	BUSY = 0x08,
	QUEUE_FULL = 0x28,
};

// Sense keys.
enum : uint8_t {
	NO_SENSE = 0x0,
	NOT_READY = 0x2,
	MEDIUM_ERROR = 0x3,
	ILLEGAL_REQUEST = 0x5,
	UNIT_ATTENTION = 0x6,
	ABORTED_COMMAND = 0xb,
};

struct Sense {
	uint8_t key = NO_SENSE, asc = 0, ascq = 0;
	uint32_t info = 0;
	bool valid = false;
	// 18 bytes of fixed-format sense data.
	std::vector<uint8_t> bytes() const;
};

enum class Dir { None, In, Out };

// One command between selection and status. The adapter fills the
// request; start() tells which way data moves and how much; for data out
// the adapter then passes the bytes; finish() gives the status.
struct Exchange {
	uint8_t lun = 0;
	std::vector<uint8_t> cdb;
	bool tagged = false;
	uint8_t tag_type = 0x20, tag = 0;

	Dir dir = Dir::None;
	uint32_t want = 0;		// bytes the command moves
	std::vector<uint8_t> in;	// data in, want bytes
	std::vector<uint8_t> out;	// data out as the adapter gave it
	uint8_t status = GOOD;
	bool ended = false;		// status decided at start (no data phase)
};

// Moves an exchange's data through an adapter's scatter/gather segments
// (records with addr and len), in order, at most limit bytes: data in is
// copied into host memory, data out gathered into x.out. map gives the
// host bytes of a bus range, or null, which stops the move there. The
// bytes moved, also added to the adapter's in or out count.
template <typename Seg, typename Map>
uint32_t
move_data(Exchange &x, const std::vector<Seg> &segs, uint32_t limit, Map map,
    uint64_t &bytes_in, uint64_t &bytes_out)
{
	if (x.dir != Dir::In && x.dir != Dir::Out)
		return 0;
	uint32_t done = 0;
	for (const Seg &g : segs) {
		if (done == limit)
			break;
		const uint32_t n = g.len < limit - done ? g.len : limit - done;
		uint8_t *p = map(g.addr, n);
		if (p == nullptr)
			break;
		if (x.dir == Dir::In)
			std::copy(x.in.data() + done, x.in.data() + done + n, p);
		else
			x.out.insert(x.out.end(), p, p + n);
		done += n;
	}
	(x.dir == Dir::In ? bytes_in : bytes_out) += done;
	return done;
}

// The command set behind one logical unit.
class Unit {
public:
	virtual ~Unit() = default;
	// Decides direction and length, fills data in, or ends the command.
	virtual void start(Exchange &x) = 0;
	// After the data-out bytes arrived (Dir::Out) or the data went in.
	virtual void finish(Exchange &x) = 0;
	virtual void reset() {}
	Sense sense;			// for REQUEST SENSE and autosense
	uint64_t commands = 0;
};

// A direct-access disk on a host image file of 512-byte blocks.
class Disk : public Unit {
public:
	~Disk() override;
	bool open(const std::string &path, std::string *err);
	void start(Exchange &x) override;
	void finish(Exchange &x) override;
	void reset() override { attention = true; }
	static constexpr uint32_t kBlock = 512;
	uint64_t blocks = 0;
	bool attention = false;		// unit attention owed (power on or reset)
	bool read_only = false;
	std::string vendor = "ZORVEX", product = "SIMDISK", revision = "1.0";
	uint64_t bytes_read = 0, bytes_written = 0;

private:
	bool rw(Exchange &x, uint64_t lba, uint32_t count, bool write);
	void fail(Exchange &x, uint8_t key, uint8_t asc, uint8_t ascq = 0);
	int fd_ = -1;
};

// How a target answers a negotiation message.
enum class Answer {
	Agree,		// its own limits, capped by what was asked
	Lower,		// a slower period, a smaller offset, a narrower width
	Reject,		// MESSAGE REJECT
	Wider,		// (WDTR) answers a width above the one asked
};

struct Xfer {
	uint8_t period = 0;	// period factor; 0 async
	uint8_t offset = 0;
	uint8_t width = 0;	// 0 8-bit, 1 16-bit
	uint8_t ppr_opts = 0;	// 0x02 DT
};

class Target {
public:
	// The limits this target takes and how it answers.
	uint8_t min_period = 10;	// factor 10: 25 ns (Ultra2)
	uint8_t max_offset = 31;
	uint8_t max_width = 1;
	bool dt = false;
	bool ppr = false;	// answers PPR (else rejects it)
	Answer sdtr_answer = Answer::Agree, wdtr_answer = Answer::Agree,
	       ppr_answer = Answer::Agree;

	// Negotiation replies. The reply is the message a target sends back:
	// its extended-message bytes (0x01, len, code, ...) or {0x07} (reject).
	std::vector<uint8_t> sdtr(uint8_t period, uint8_t offset);
	std::vector<uint8_t> wdtr(uint8_t width);
	std::vector<uint8_t> ppr_msg(uint8_t period, uint8_t offset, uint8_t width,
	    uint8_t opts);
	Xfer agreed;		// what the last completed negotiation settled

	// Queueing: tags taken and how many commands may be outstanding.
	bool tags = true;
	unsigned depth = 16;
	unsigned outstanding = 0;
	// Whether the target disconnects after the command phase (the
	// adapter model then reselects it for data and status).
	bool disconnect = false;

	// Faults for the next commands.
	unsigned busy_next = 0;		// answered BUSY at once
	unsigned queue_full_next = 0;	// answered QUEUE FULL at once
	unsigned parity_next = 0;	// a parity error in the data phase

	std::array<std::unique_ptr<Unit>, 64> luns;
	Unit *lun(unsigned l) const { return l < luns.size() ? luns[l].get() : nullptr; }

	// A command from selection to status: the logical unit's answer, or
	// the target's own (busy, queue full, an absent LUN).
	void start(Exchange &x);
	void finish(Exchange &x);
	void reset();

	uint64_t selections = 0, resets = 0;
	std::vector<uint8_t> opcodes;	// every command's opcode, in order
};

class Bus {
public:
	std::array<std::unique_ptr<Target>, 16> targets;
	Target *add(unsigned id);
	// Selection: the target at id, or null (no answer: a selection
	// time-out). A reset pending in the bus fails the selection too.
	Target *select(unsigned id);
	// A bus reset: every target drops its commands and owes a unit
	// attention.
	void reset();
	// The next selection sees a bus reset from elsewhere first.
	bool reset_next = false;
	uint64_t resets = 0, timeouts = 0;
};

// What a logical unit's command set shares: the command ended with CHECK
// CONDITION and this sense; data in no longer than the allocation length.
void check_condition(Unit &u, Exchange &x, uint8_t key, uint8_t asc, uint8_t ascq = 0);
// REQUEST SENSE: the unit's sense as data in (no more than alloc), then
// cleared.
void request_sense(Unit &u, Exchange &x, uint32_t alloc);
// 36 bytes of standard INQUIRY data of a SCSI-2 unit of this peripheral
// type, the three strings padded with blanks.
std::vector<uint8_t> inquiry_data(uint8_t type, bool removable, const std::string &vendor,
    const std::string &product, const std::string &revision);
void data_in(Exchange &x, std::vector<uint8_t> d, uint32_t alloc);

// A disk of the bus as the fixtures make one: target `id`, LUN 0, on the
// image at path.
Disk *add_disk(Bus &b, unsigned id, const std::string &path, std::string *err);

} // namespace sim::scsi
