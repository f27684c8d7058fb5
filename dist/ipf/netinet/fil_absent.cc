// The stages of the check that are not part of this kernel yet, each
// answering as the check expects of a stage that decided nothing: no held
// or released packet.

#include "dist/ipf/netinet/ip_fil.h"
#include "sys/mbuf.h"

struct frentry *
fr_checkauth(struct fr_info *, uint32_t *)
{
	return nullptr;
}

int
fr_newauth(struct mbuf *, struct fr_info *)
{
	return 0;
}


