# The audio class: the converters drivers choose from (a library of their
# own, so that drivers and tests may take them alone) and the device class
# with its mixer half.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(dev_auconv SOURCES ${d}/auconv.cc ${d}/aurateconv.cc ${d}/mulaw.cc
  DEPS kern_mem kern_prf)
zorvex_kernel_library(dev_audio SOURCES ${d}/audio.cc ${d}/audio_mixer.cc
  DEPS dev_auconv kern_autoconf kern_proc kern_mem kern_sync kern_prf)
zorvex_vnode_if_header(dev_audio)
# The MIDI class.
zorvex_kernel_library(dev_midi SOURCES ${d}/midi.cc
  DEPS dev_audio kern_autoconf kern_proc kern_mem kern_sync kern_prf)
zorvex_vnode_if_header(dev_midi)
# The sequencer pseudo-device over the MIDI units.
zorvex_kernel_library(dev_sequencer SOURCES ${d}/sequencer.cc
  DEPS dev_midi kern_vfs kern_select kern_autoconf kern_proc kern_mem kern_sync kern_prf)
zorvex_vnode_if_header(dev_sequencer)
