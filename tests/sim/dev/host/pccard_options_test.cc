// The NE2000, SMC91C96 and MB86960 cards read "VARIANT[:tap=NAME[:pull=N]]"
// alike: a refused option names itself in the message, before any TAP is
// opened.

#include <sched.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/dev/pccard/pccard.h"
#include "sim/machine/machine.h"

TEST(pccard_options, cable_options_are_taken_or_refused_by_name)
{
	const struct {
		const char *desc, *err;	// err null: the card is made
	} cases[] = {
	    {"ne:pe200", nullptr},
	    {"sm:upper", nullptr},
	    {"mbe:j182v1", nullptr},
	    {"ne:pe200:pull=5", "unknown NE2000 card option in \"pe200:pull=5\""},
	    {"ne:pe200:tap=", "unknown NE2000 card option in \"pe200:tap=\""},
	    {"ne:pe200:tap=zx:pull=", "unknown NE2000 card option in \"pe200:tap=zx:pull=\""},
	    {"sm:upper:tap=zx:pull=0", "unknown SMC91C96 card option in \"upper:tap=zx:pull=0\""},
	    {"sm:upper:tap=zx:pull=5:", "unknown SMC91C96 card option in \"upper:tap=zx:pull=5:\""},
	    {"mbe:j182v1:pull=5", "unknown MB86960 card option \"pull=5\""},
	    {"mbe:j182v1:tap=zx:tap=zy", "unknown MB86960 card option \"tap=zy\""},
	    {"mbe:j182v1:tap=zx:pull=5x", "unknown MB86960 card option \"pull=5x\""},
	    {"mbe:j182v1:tap=zx:pull=-1", "unknown MB86960 card option \"pull=-1\""},
	    {"mbe:j182v1:tap=zx:pull=2:pull=3", "unknown MB86960 card option \"pull=3\""},
	    {"mbe:j182v1:", "unknown MB86960 card option \"\""},
	};
	// A card that took an option it should refuse opens its TAP in a
	// namespace of the test's own.
	if (geteuid() == 0) {
		ASSERT_EQ(unshare(CLONE_NEWNET), 0);
	}
	sim::BoardDesc b = *sim::board_find("DE2120");
	sim::Machine &m = sim::machine_create(b);
	for (const auto &c : cases) {
		std::string err;
		auto card = sim::make_pccard(m, c.desc, &err);
		if (c.err == nullptr) {
			EXPECT_NE(card, nullptr) << c.desc << ": " << err;
		} else {
			EXPECT_EQ(card, nullptr) << c.desc;
			EXPECT_EQ(err, c.err) << c.desc;
		}
	}
	sim::machine_destroy();
}
