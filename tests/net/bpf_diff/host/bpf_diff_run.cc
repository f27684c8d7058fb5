// Runs a program printed by `tcpdump -ddd` over every packet of a pcap
// file, through our filter machine and through libpcap's
// pcap_offline_filter, and prints both returns per packet ("invalid" when
// our validator refuses the program).
//
//     bpf_diff_run PROGRAM.txt CORPUS.pcap

#include <pcap/pcap.h>

#include <cstdio>
#include <vector>

int bpfdiff_validate(const void *insns, int n);
unsigned bpfdiff_filter(const void *insns, const unsigned char *pkt, unsigned wirelen,
    unsigned buflen);

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: bpf_diff_run PROGRAM.txt CORPUS.pcap\n");
		return 2;
	}
	std::FILE *f = std::fopen(argv[1], "r");
	if (f == nullptr) {
		std::perror(argv[1]);
		return 2;
	}
	int n = 0;
	if (std::fscanf(f, "%d", &n) != 1 || n <= 0) {
		std::fprintf(stderr, "%s: no instruction count\n", argv[1]);
		return 2;
	}
	std::vector<struct bpf_insn> prog((size_t)n);
	for (auto &in : prog) {
		unsigned code, jt, jf, k;
		if (std::fscanf(f, "%u %u %u %u", &code, &jt, &jf, &k) != 4) {
			std::fprintf(stderr, "%s: short program\n", argv[1]);
			return 2;
		}
		in.code = (u_short)code;
		in.jt = (u_char)jt;
		in.jf = (u_char)jf;
		in.k = k;
	}
	std::fclose(f);
	static_assert(sizeof(struct bpf_insn) == 8);
	const bool valid = bpfdiff_validate(prog.data(), n) != 0;

	char err[PCAP_ERRBUF_SIZE];
	pcap_t *p = pcap_open_offline(argv[2], err);
	if (p == nullptr) {
		std::fprintf(stderr, "%s\n", err);
		return 2;
	}
	struct bpf_program bp = {(u_int)n, prog.data()};
	struct pcap_pkthdr *h;
	const u_char *data;
	while (pcap_next_ex(p, &h, &data) == 1) {
		const int theirs = pcap_offline_filter(&bp, h, data);
		if (!valid)
			std::printf("invalid %d\n", theirs);
		else
			std::printf("%u %d\n", bpfdiff_filter(prog.data(), data, h->len, h->caplen), theirs);
	}
	pcap_close(p);
	return 0;
}
