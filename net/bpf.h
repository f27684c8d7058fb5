#ifndef _NET_BPF_H_
#define _NET_BPF_H_

// Packet capture taps: drivers hand each frame they send or receive to
// the interface's listeners.

struct ifnet;
struct mbuf;

void	bpf_mtap(struct ifnet *, struct mbuf *);

#endif
