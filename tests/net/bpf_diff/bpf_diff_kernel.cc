// The filter machine and its validator as the differential runner and the
// benchmark call them: flat buffers in the caller's instruction layout.

#include "sys/types.h"
#include "net/bpf.h"

int
bpfdiff_validate(const void *insns, int n)
{
	return bpf_validate((const struct bpf_insn *)insns, n);
}

unsigned
bpfdiff_filter(const void *insns, const unsigned char *pkt, unsigned wirelen, unsigned buflen)
{
	return bpf_filter((const struct bpf_insn *)insns, pkt, wirelen, buflen);
}
