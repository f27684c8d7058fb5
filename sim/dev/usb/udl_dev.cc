/*
 * Models a USB display adapter that draws into 16-bit pixel memory from a stream of bulk commands.
 * out() gathers endpoint 1's bytes in pending_, and decode() carries out the complete commands
 * there, leaving a partial one for the next packet. One command switches to table mode, in which
 * bytes are only collected until a short packet ends the transfer. Control requests read the
 * monitor's EDID and read or write single bytes. The pixels live in own_ or, after map_memory(),
 * in a shared file mapping; mem_ points at whichever is in use.
 */
#include "sim/dev/usb/udl_dev.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sim::usb {

namespace {

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
be24(const uint8_t *p)
{
	return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

std::array<uint8_t, 128>
make_edid()
{
	std::array<uint8_t, 128> e{};
	static const uint8_t head[] = {
		0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,
		0x6a, 0xd8, 0x20, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x24, 0x01, 0x03,
		0x80, 0x28, 0x1e, 0x78, 0x0e,
		0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54,
		0x21, 0x00, 0x00,
		0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
		0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
		// 800x600 at 60 Hz: 40 MHz, 1056 x 628, both syncs positive.
		0xa0, 0x0f, 0x20, 0x00, 0x31, 0x58, 0x1c, 0x20, 0x28, 0x80, 0x14, 0x00,
		0x90, 0x2c, 0x11, 0x00, 0x00, 0x1e,
		0x00, 0x00, 0x00, 0xfd, 0x00, 0x38, 0x4b, 0x1e, 0x35, 0x04, 0x00, 0x0a,
		0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
		0x00, 0x00, 0x00, 0xfc, 0x00, 'Z', 'O', 'R', 'V', 'E', 'X', ' ', 'D', 'L', 0x0a,
		0x20, 0x20, 0x20,
		0x00, 0x00, 0x00, 0xff, 0x00, '0', '0', '0', '1', 0x0a, 0x20, 0x20, 0x20, 0x20,
		0x20, 0x20, 0x20, 0x20,
		0x00,
	};
	static_assert(sizeof(head) == 127, "the EDID less its checksum");
	std::copy(head, head + sizeof(head), e.begin());
	uint8_t sum = 0;
	for (size_t i = 0; i < 127; i++)
		sum = (uint8_t)(sum + e[i]);
	// The checksum makes all 128 bytes add up to 0 modulo 256: a sum of 0x3a gives 0xc6, and a sum
	// of 0 wraps back to 0.
	e[127] = (uint8_t)(0x100 - sum);
	return e;
}

} // namespace

const std::array<uint8_t, 128> &
UdlDev::monitor_edid()
{
	static const std::array<uint8_t, 128> e = make_edid();
	return e;
}

UdlDev::UdlDev(bool edid) : edid_(edid)
{
	speed = High;
	device_desc = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0xe9, 0x17, 0x41, 0x01, 0x00, 0x01, 1, 2,
	    0, 1};
	// The total of 25 is 9 + 9 + 7. The bulk endpoint's packet size, 0x0200, is the 512 that out()
	// compares with to spot a short packet, so the two must change together.
	config_desc = {9, 2, 25, 0, 1, 1, 0, 0x80, 250,
	    9, 4, 0, 0, 1, 0xff, 0, 0, 0,
	    7, 5, 0x01, 2, 0x00, 0x02, 0};
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = {24, 3, 'D', 0, 'i', 0, 's', 0, 'p', 0, 'l', 0, 'a', 0, 'y', 0, 'L', 0, 'i', 0,
	    'n', 0, 'k', 0};
	strings[2] = {18, 3, 'D', 0, 'V', 0, 'I', 0, ' ', 0, 'L', 0, 'i', 0, 'n', 0, 'k', 0};
	own_.assign(MEMORY, 0);
	// mem_ points into own_, so own_ must not be resized while it is in use.
	mem_ = own_.data();
}

UdlDev::~UdlDev()
{
	// Only a mapping is released here; own_ frees itself.
	if (mapped_)
		munmap(mem_, MEMORY);
}

bool
UdlDev::map_memory(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return false;
	void *p = MAP_FAILED;
	// p stays MAP_FAILED when the file cannot be sized, so one check below covers both failures,
	// and the device then keeps using own_.
	if (ftruncate(fd, MEMORY) == 0)
		p = mmap(nullptr, MEMORY, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	// The mapping outlives the descriptor, so it can be closed at once.
	close(fd);
	if (p == MAP_FAILED)
		return false;
	// Pixels drawn earlier are not copied: the new file starts as zeros. mem_ moves over before
	// own_ is freed.
	mem_ = (uint8_t *)p;
	mapped_ = true;
	own_.clear();
	own_.shrink_to_fit();
	return true;
}

uint16_t
UdlDev::pixel(uint32_t addr) const
{
	// The mask clears the low bit and, with MEMORY a power of two, wraps addresses past the end:
	// address 5 reads the pixel at 4. put() does the same, so the two agree.
	addr &= MEMORY - 2;
	return (uint16_t)(mem_[addr] << 8 | mem_[addr + 1]);
}

void
UdlDev::put(uint32_t addr, uint16_t v)
{
	addr &= MEMORY - 2;
	mem_[addr] = (uint8_t)(v >> 8);
	mem_[addr + 1] = (uint8_t)v;
}

bool
UdlDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2), index = word(req + 4), len = word(req + 6);
	if (type == 0xc0 && r == 0x06) {
		*answer = {0x00, 0x00, 0x00, 0x00};
		return true;
	}
	if (type == 0xc0 && r == 0x04) {
		*answer = {bytes[index]};
		return true;
	}
	// Accepted here, but stored by out() once the data has arrived.
	if (type == 0x40 && (r == 0x03 || r == 0x12))
		return true;	// the data stage carries the value
	if (type == 0xc0 && r == 0x02 && index == 0xa1) {
		if (!edid_)
			return false;
		const auto &e = monitor_edid();
		// The answer is a zero byte and then EDID bytes from the offset in value's high byte:
		// value 0x0500 with a length of 3 returns 00, e[5] and e[6].
		answer->assign(1, 0x00);
		for (uint32_t i = (uint32_t)(value >> 8); i < 128 && answer->size() < len; i++)
			answer->push_back(e[i]);
		return true;
	}
	return ScriptDev::standard(req, answer);
}

Handshake
UdlDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (h != Handshake::Ack)
		return h;
	if (ep == 0) {
		if (requests.empty())
			return h;
		const Bytes &q = requests.back();
		const Bytes &d = request_data.back();
		// The size checks hold the change back until the data stage is complete.
		if (q[0] == 0x40 && q[1] == 0x03 && d.size() == 1)
			bytes[word(q.data() + 4)] = d[0];
		if (q[0] == 0x40 && q[1] == 0x12 && d.size() == 16)
			key = d;
		return h;
	}
	if (ep != 1)
		return h;
	Endpoint &e = eps[1];
	bulk_bytes += len;
	// Commands may straddle packets, so the bytes join whatever the last decode() left over.
	pending_.insert(pending_.end(), e.out.begin(), e.out.end());
	e.out.clear();
	// Table bytes must not reach decode(), which would read them as commands. It can itself set
	// in_table_, so a short packet may both open and end a table.
	if (!in_table_)
		decode();
	// A table is the rest of its transfer, which a short packet ends.
	if (in_table_ && len < 512) {
		in_table_ = false;
		// A table counts only if its transfer ends in af a0; those two bytes are left out of
		// decomp.
		if (pending_.size() >= 2 && pending_[pending_.size() - 2] == 0xaf &&
		    pending_.back() == 0xa0) {
			decomp.assign(pending_.begin(), pending_.end() - 2);
			blocks++;
		} else {
			bad_commands++;
		}
		pending_.clear();
	}
	return h;
}

void
UdlDev::decode()
{
	size_t p = 0;
	for (;;) {
		const size_t left = pending_.size() - p;
		if (left < 2)
			break;
		const uint8_t *c = pending_.data() + p;
		// A byte that does not start a command is skipped alone, so decoding picks up again at the
		// next 0xaf.
		if (c[0] != 0xaf) {
			bad_commands++;
			p++;
			continue;
		}
		size_t need = 2;
		switch (c[1]) {
		case 0x20: need = 4; break;
		case 0x69: need = 9; break;
		case 0x6a: need = 9; break;
		// The length depends on the count in the sixth byte, so six bytes must be there first. A
		// count of 3 needs 12 bytes; 0 stands for 256 and needs 518, more than one packet holds.
		case 0x68: need = left >= 6 ? 6 + 2 * (size_t)(c[5] ? c[5] : 256) : 6; break;
		case 0xe0: need = 10; break;
		case 0xa0: need = 2; break;
		default:
			bad_commands++;
			p += 2;
			continue;
		}
		// The incomplete command stays in pending_ and is parsed again from its start when more
		// bytes come.
		if (left < need)
			break;
		switch (c[1]) {
		case 0x20:
			regs[c[2]] = c[3];
			reg_writes.emplace_back(c[2], c[3]);
			break;
		case 0x69: {
			// Addresses are in bytes but counts are in pixels, hence the steps of 2.
			const uint32_t addr = be24(c + 2), n = c[5] ? c[5] : 256;
			const uint16_t colour = (uint16_t)(c[7] << 8 | c[8]);
			for (uint32_t i = 0; i < n; i++)
				put(addr + 2 * i, colour);
			runs.push_back({0x69, addr, n, colour});
			break;
		}
		case 0x6a: {
			const uint32_t dst = be24(c + 2), n = c[5] ? c[5] : 256, src = be24(c + 6);
			// Pixels are copied one by one in rising order, so an overlapping copy reads what it
			// has just written: from 0 to 2, the pixel at 0 spreads over the whole run.
			for (uint32_t i = 0; i < n; i++)
				put(dst + 2 * i, pixel(src + 2 * i));
			runs.push_back({0x6a, dst, n, src});
			break;
		}
		case 0x68: {
			const uint32_t addr = be24(c + 2), n = c[5] ? c[5] : 256;
			for (uint32_t i = 0; i < n; i++)
				put(addr + 2 * i, (uint16_t)(c[6 + 2 * i] << 8 | c[7 + 2 * i]));
			runs.push_back({0x68, addr, n, 0});
			break;
		}
		case 0xe0:
			in_table_ = true;
			p += need;
			// The ten header bytes go, and what follows stays in pending_ as the start of the
			// table.
			pending_.erase(pending_.begin(), pending_.begin() + (long)p);
			return;
		case 0xa0:
			blocks++;
			break;
		}
		p += need;
	}
	// Consumed bytes are removed only after the loop, because c points into pending_.
	pending_.erase(pending_.begin(), pending_.begin() + (long)p);
}

} // namespace sim::usb
