// The simulated air: a frame reaches every live endpoint on its frequency
// but its sender; unicast to a live receiver there is acknowledged, else
// sent again with the retry bit up to the limit and reported lost; the
// exchange ends at the virtual time its attempts and acknowledgement take;
// the capture is radiotap that tshark reads field by field; a board's air
// ends with its machine.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/dev/wlan_air.h"

namespace {

using sim::wlan::Air;
using sim::wlan::RxInfo;
using sim::wlan::TxResult;

// Entry i of both vectors belongs to the same reception, since the callback appends to the two
// together.
struct Heard {
	std::vector<std::vector<uint8_t>> frames;
	std::vector<RxInfo> info;
};

// The caller gets a plain pointer to an endpoint the air made and does not free it; it is kept
// only to send from it or set its signal.
Air::Endpoint *
endpoint(Air &air, uint8_t last, uint16_t freq, bool live, Heard *h)
{
	Air::Endpoint *ep = air.join();
	const uint8_t a[6] = {0x02, 0, 0, 0, 0, last};
	memcpy(ep->addr, a, 6);
	ep->freq = freq;
	ep->live = live;
	// The callback holds h as a bare pointer, so the Heard must exist for as long as frames can
	// still arrive.
	ep->receive = [h](const std::vector<uint8_t> &f, const RxInfo &i) {
		h->frames.push_back(f);
		h->info.push_back(i);
	};
	return ep;
}

// A data frame from 02::01 to addr1, with a body of n bytes.
std::vector<uint8_t>
data_frame(const uint8_t *addr1, size_t n)
{
	// The 24 header bytes are all overwritten below, so the filler stays only in the body; n = 100
	// gives a frame of 124 bytes.
	std::vector<uint8_t> f(24 + n, 0x5a);
	f[0] = 0x08;
	// The flags byte starts clear, so a retry bit (0x08) seen here later was set by the air.
	f[1] = 0x00;
	f[2] = f[3] = 0;
	memcpy(&f[4], addr1, 6);
	const uint8_t src[6] = {0x02, 0, 0, 0, 0, 1};
	memcpy(&f[10], src, 6);
	memcpy(&f[16], src, 6);
	f[22] = f[23] = 0;
	return f;
}

TEST(wlan_air, unicast_is_acknowledged_only_by_a_live_receiver_on_the_frequency)
{
	// The limit is 3 retries, so an unanswered unicast goes out 1 + 3 = 4 times. With nobody at
	// the address, the tuned-in receiver still hears all four: delivery does not depend on the
	// destination, only the acknowledgement does.
	const struct {
		const char *what;
		uint8_t to;		// 2: the receiver, 9: nobody, 0xff: broadcast
		uint16_t rx_freq;
		bool rx_live;
		bool acked;
		unsigned retries;
		size_t monitor_hears;	// attempts on 2437
		size_t receiver_hears;
	} cases[] = {
		{"receiver live on the frequency", 2, 2437, true, true, 0, 1, 1},
		{"nobody has the address", 9, 2437, true, false, 3, 4, 4},
		{"receiver on another frequency", 2, 2412, true, false, 3, 4, 0},
		{"receiver not tuned in", 2, 2437, false, false, 3, 4, 0},
		{"broadcast", 0xff, 2437, true, true, 0, 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Clock clock;
		clock.reset(sim::Clock::Mode::Deterministic);
		Air air(clock);
		Heard self, rx, mon, far;
		Air::Endpoint *tx = endpoint(air, 1, 2437, true, &self);
		tx->signal_dbm = -55;
		endpoint(air, 2, c.rx_freq, c.rx_live, &rx);
		endpoint(air, 3, 2437, true, &mon);
		endpoint(air, 4, 2462, true, &far);
		uint8_t to[6] = {0x02, 0, 0, 0, 0, c.to};
		// Broadcast needs all six bytes 0xff; changing only the last would leave an ordinary
		// unicast address.
		if (c.to == 0xff)
			memset(to, 0xff, 6);
		bool ended = false;
		TxResult r;
		// Rates count in units of 500 kb/s, so 22 is 11 Mb/s. The callback writes to locals by
		// reference, so the exchange has to end within this pass.
		air.transmit(tx, data_frame(to, 100), 22, 3, [&](TxResult t) {
			ended = true;
			r = t;
		});
		// UINT64_MAX means that no event is pending; stopping there turns a callback that never
		// comes into a failed assertion instead of an endless loop.
		while (!ended && clock.next_event() != UINT64_MAX)
			clock.advance(clock.next_event() - clock.now());
		ASSERT_TRUE(ended);
		EXPECT_EQ(r.acked, c.acked);
		EXPECT_EQ(r.retries, c.retries);
		EXPECT_EQ(mon.frames.size(), c.monitor_hears);
		EXPECT_EQ(rx.frames.size(), c.receiver_hears);
		EXPECT_TRUE(self.frames.empty());
		EXPECT_TRUE(far.frames.empty());
		for (size_t i = 0; i < mon.frames.size(); i++) {
			EXPECT_EQ((mon.frames[i][1] & 0x08) != 0, i > 0) << "retry bit on attempt " << i;
			EXPECT_EQ(mon.info[i].freq, 2437);
			EXPECT_EQ(mon.info[i].rate, 22);
			// The level set on the sender is what the listener is told.
			EXPECT_EQ(mon.info[i].signal_dbm, -55);
		}
		// A loss counts once per exchange, not once per attempt.
		EXPECT_EQ(air.frames_lost, c.acked ? 0u : 1u);
	}
}

TEST(wlan_air, an_exchange_ends_after_its_attempts_and_the_acknowledgement)
{
	// 1 Mb/s: 192 us of preamble and header, 8 us a byte; the
	// acknowledgement (or its timeout) is 10 us + 192 us + 112 us.
	const struct {
		uint8_t rate;
		size_t len;
		bool receiver;
		// The first row is 192000 + 992000 + 314000 = 1498000 ns. The second makes 1 + 2 attempts,
		// each waiting out the timeout: 4494000 ns. The third is 20000 + 18370 + 314000 = 352370
		// ns, the division rounding down.
		uint64_t end_ns;
	} cases[] = {
		{2, 124, true, 192000 + 124 * 8000 + 314000},
		{2, 124, false, 3 * (192000 + 124 * 8000 + 314000)},
		{108, 124, true, 20000 + 124 * 8000 * 2 / 108 + 314000},
	};
	for (const auto &c : cases) {
		sim::Clock clock;
		clock.reset(sim::Clock::Mode::Deterministic);
		Air air(clock);
		Heard h1, h2;
		Air::Endpoint *tx = endpoint(air, 1, 2412, true, &h1);
		endpoint(air, 2, 2412, c.receiver, &h2);
		const uint8_t to[6] = {0x02, 0, 0, 0, 0, 2};
		uint64_t ended = 0;
		// data_frame adds the 24 header bytes back, so the frame on the air is exactly c.len long.
		air.transmit(tx, data_frame(to, c.len - 24), c.rate, 2,
		    [&](TxResult) { ended = clock.now(); });
		// Zero can stand for "not ended" because an exchange always takes some time.
		while (ended == 0 && clock.next_event() != UINT64_MAX)
			clock.advance(clock.next_event() - clock.now());
		EXPECT_EQ(ended, c.end_ns) << "rate " << (int)c.rate;
		EXPECT_EQ(Air::airtime_ns(c.len, c.rate), c.rate == 2 ? 192000 + c.len * 8000 :
		    20000 + c.len * 8000 * 2 / c.rate);
	}
}

// Returns what the command prints; a pipe that cannot be opened gives an empty string too, and the
// exit status is dropped.
std::string
run(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return out;
	char buf[512];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	pclose(p);
	return out;
}

TEST(wlan_air, capture_reads_in_tshark_with_channel_rate_signal_and_retries)
{
	if (access("/usr/bin/tshark", X_OK) != 0)
		GTEST_SKIP() << "no tshark";
	// mkdtemp writes the chosen name over the X's, so this must be a writable array.
	char dir[] = "/tmp/wlan_air_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string path = std::string(dir) + "/air.pcap";
	{
		// This block destroys the Air before tshark opens the file.
		sim::Clock clock;
		clock.reset(sim::Clock::Mode::Deterministic);
		Air air(clock);
		std::string err;
		ASSERT_TRUE(air.open_pcap(path, &err)) << err;
		Heard h;
		Air::Endpoint *a = endpoint(air, 1, 2437, true, &h);
		a->signal_dbm = -42;
		Air::Endpoint *b = endpoint(air, 2, 5180, true, &h);
		b->signal_dbm = -70;
		const uint8_t nobody[6] = {0x02, 0, 0, 0, 0, 9};
		const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		int ends = 0;
		air.transmit(a, data_frame(nobody, 20), 4, 1, [&](TxResult) { ends++; });
		air.transmit(b, data_frame(bcast, 40), 12, 0, [&](TxResult) { ends++; });
		while (ends < 2 && clock.next_event() != UINT64_MAX)
			clock.advance(clock.next_event() - clock.now());
	}
	const std::string fields = run("tshark -r " + path +
	    " -T fields -E separator=, -e radiotap.channel.freq -e radiotap.datarate"
	    " -e radiotap.dbm_antsignal -e wlan.fc.retry -e wlan.da -e radiotap.channel.flags.cck"
	    " -e radiotap.channel.flags.5ghz 2>/dev/null");
	// The broadcast comes first although sent second: its 64 bytes take about 85 us at 6 Mb/s,
	// against 176 us for the other frame's 44 bytes at 2 Mb/s.
	EXPECT_EQ(fields,
	    "5180,6,-70,0,ff:ff:ff:ff:ff:ff,0,1\n"
	    "2437,2,-42,0,02:00:00:00:00:09,1,0\n"
	    "2437,2,-42,1,02:00:00:00:00:09,1,0\n") << fields;
	const std::string bad = run("tshark -r " + path + " -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null");
	EXPECT_EQ(bad, "");
	// The file goes first, as rmdir removes only an empty directory.
	unlink(path.c_str());
	rmdir(dir);
}

} // namespace

TEST(wlan_air, a_boards_radios_share_its_air_which_ends_with_the_machine)
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	Air &air = sim::wlan::board_air(m);
	EXPECT_EQ(&sim::wlan::board_air(m), &air);
	// The count serves as a probe: the callback's copy makes it 2, and it falls back to 1 only
	// when the endpoint's callback is destroyed.
	auto held = std::make_shared<int>(0);
	air.join()->receive = [held](const std::vector<uint8_t> &, const RxInfo &) {};
	EXPECT_EQ(held.use_count(), 2);
	// A later machine in the process must not find it.
	sim::machine_destroy();
	EXPECT_EQ(held.use_count(), 1);
}
