// A start-up routine whose type drifted from void(void): its registration
// does not compile (start_steps.a_routine_of_another_type_does_not_build).

#include "sys/types.h"
#include "sys/systm.h"

int	ubc_init(int);

INIT_STEP(ubc_init);
