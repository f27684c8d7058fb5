#ifndef _TESTS_DEV_IC_AC97_REGS_H_
#define _TESTS_DEV_IC_AC97_REGS_H_

// Where the codec layer's tests reach the codec's model: register r at
// TAC97_BASE + 2 r, sixteen bits wide.
enum : unsigned { TAC97_BASE = 0x40500200u, TAC97_SIZE = 0x100u };

#endif
