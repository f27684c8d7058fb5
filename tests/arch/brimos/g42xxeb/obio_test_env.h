#ifndef _TESTS_ARCH_BRIMOS_G42XXEB_OBIO_TEST_ENV_H_
#define _TESTS_ARCH_BRIMOS_G42XXEB_OBIO_TEST_ENV_H_

// The board bus attached on a fresh model, for its children's tests; its
// soft interrupt is the test's to serve (obio_softint).

struct obio_softc;
struct obio_softc *obio_test_attach(void);

#endif
