// Stand-ins for the entropy pool and the clock, for the generators' and
// the UUID tests.
#ifndef _TESTS_LIB_LIBKERN_KERN_FAKES_H_
#define _TESTS_LIB_LIBKERN_KERN_FAKES_H_

#include "sys/types.h"
#include "sys/rndsink.h"

extern uint32_t fake_good_bytes;	// good bytes the pool can give
extern int fake_extract_calls[2];	// by mode
extern int fake_attach_calls;
extern struct rndsink *fake_attached;

extern uint64_t fake_now_ns;		// what nanotime reads next
extern uint64_t fake_step_ns;		// added after each read

extern volatile time_t time_uptime;

extern bool fake_have_ether;		// an Ethernet interface exists
extern uint8_t fake_ether[6];

// The pool fills the waiting sink with good bytes and calls it back.
void	fake_deliver(void);

#endif
