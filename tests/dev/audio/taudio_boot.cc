// The test driver over the process environment.

#include "sys/types.h"
#include "dev/audio_if.h"
#include "tests/dev/audio/taudio.h"
#include "tests/kern/proc/proc_env.h"

void
taudio_attach_parent(const struct audio_format *formats, int nformats, int props)
{
	// The process environment has to be up before the driver registers anything.
	proc_boot(false);
	taudio_attach_driver(formats, nformats, props);
}

void
taudio_boot(const struct audio_format *formats, int nformats, int props)
{
	// The parent comes first because it sets the sc_dev used below.
	taudio_attach_parent(formats, nformats, props);
	taudio_attach_audio();
}
