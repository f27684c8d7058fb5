// Filter packets per second: our machine (bpf_filter over flat buffers)
// against libpcap's pcap_offline_filter, both running the program
// pcap_compile makes of one expression (as `tcpdump -ddd` prints it), over
// the same corpus of scapy-made frames held in memory.
//
//     bench_net_bpf [CORPUS.pcap]   (made by tests/net/bpf_diff/bpf_corpus.py if absent)

#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host/benchlib.h"

// Loads a capture into memory, compiles one filter expression, and runs that program over the
// packets through both filters, timing each loop. Without an argument it generates the capture,
// and reports a skip with exit code 0 if that fails. Both loops visit the same packets in the same
// order, so their accept totals can be compared; a difference makes the exit code 1.
int bpfdiff_validate(const void *insns, int n);
unsigned bpfdiff_filter(const void *insns, const unsigned char *pkt, unsigned wirelen,
    unsigned buflen);

namespace {

// Owns a copy of the captured bytes, because libpcap may reuse its buffer on the next read. The
// header keeps both lengths: len as on the wire, caplen as stored.
struct packet {
	struct pcap_pkthdr h;
	std::vector<u_char> data;
};

constexpr const char *kExpr = "(tcp port 80 or tcp portrange 5000-6000) or "
	"(udp and not port 53 and ip[8] > 1) or icmp[icmptype] == icmp-echo or ip6";
constexpr int kRounds = 300000;

} // namespace

int
main(int argc, char **argv)
{
	std::string path;
	if (argc > 1) {
		path = argv[1];
	} else {
		path = "/tmp/bench_net_bpf_corpus.pcap";
		const std::string cmd = std::string("/usr/bin/python3 ") + ZORVEX_BPF_CORPUS + " " +
		    path + " 4 2>/dev/null";
		if (std::system(cmd.c_str()) != 0) {
			bench_skipped("net_bpf", "no corpus: scapy missing?");
			return 0;
		}
	}
	char err[PCAP_ERRBUF_SIZE];
	pcap_t *p = pcap_open_offline(path.c_str(), err);
	if (p == nullptr) {
		std::fprintf(stderr, "%s\n", err);
		return 1;
	}
	std::vector<packet> pkts;
	struct pcap_pkthdr *h;
	const u_char *d;
	while (pcap_next_ex(p, &h, &d) == 1)
		pkts.push_back(packet{*h, std::vector<u_char>(d, d + h->caplen)});
	struct bpf_program prog;
	// Compiling against the opened capture makes the program fit its link type.
	if (pcap_compile(p, &prog, kExpr, 1, PCAP_NETMASK_UNKNOWN) != 0) {
		std::fprintf(stderr, "compile: %s\n", pcap_geterr(p));
		return 1;
	}
	// Only the generated capture is deleted; a file named by the caller stays. The packets are
	// already in memory.
	if (argc <= 1)
		std::remove(path.c_str());
	if (!bpfdiff_validate(prog.bf_insns, (int)prog.bf_len)) {
		std::fprintf(stderr, "our validator refuses the program\n");
		return 1;
	}

	// A filter returns how many bytes to keep, so each result is reduced to accept or reject
	// before it is added.
	unsigned long ours_acc = 0, theirs_acc = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (int r = 0; r < kRounds; r++)
		for (const auto &k : pkts)
			ours_acc += bpfdiff_filter(prog.bf_insns, k.data.data(), k.h.len, k.h.caplen) != 0;
	const double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	t0 = std::chrono::steady_clock::now();
	for (int r = 0; r < kRounds; r++)
		for (const auto &k : pkts)
			theirs_acc += pcap_offline_filter(&prog, &k.h, k.data.data()) != 0;
	const double theirs_s =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	const double n = (double)kRounds * (double)pkts.size();
	// Dividing by the rounds gives accepts per pass: 3600000 over 300000 rounds is 12 packets.
	std::fprintf(stderr, "bpf: accepted %lu/%lu (%s)\n", ours_acc / kRounds,
	    theirs_acc / kRounds, ours_acc == theirs_acc ? "same" : "DIFFER");
	char what[96];
	std::snprintf(what, sizeof(what), "net_bpf bpf_filter over %zu packets, %u instructions",
	    pkts.size(), prog.bf_len);
	bench_timed(what, n / 1e6, ours_s, "pcap_offline_filter", theirs_s, "M packets/s");
	pcap_freecode(&prog);
	pcap_close(p);
	return ours_acc == theirs_acc ? 0 : 1;
}
