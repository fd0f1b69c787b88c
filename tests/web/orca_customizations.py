# Orca's own settings file for the tests: speech goes to the debug log only,
# each entry as soon as it is made. There is no speech server on a test
# machine (and no sound card); with one, Orca waits for its answers and
# falls silent. Orca also refuses to start while another Orca of the same
# user runs anywhere on the machine; each test run has a desktop of its own.
import importlib.util
import sys

import orca.debug
import orca.speech

# (Orca 48 renamed the function that starts the speech server.)
for starter in ("_initSpeechServer", "_init_speech_server"):
    if hasattr(orca.speech, starter):
        setattr(orca.speech, starter, lambda module_name, server_info: None)
orca.debug.debugFile.reconfigure(line_buffering=True)
sys.modules["__main__"].otherOrcas = lambda: []

# Orca 48 and later read the whole clipboard at each change, to say what was
# copied; the tests paste 24 MiB through it, which holds Orca, silent, for
# longer than a case waits. The clipboard is left unwatched.
if importlib.util.find_spec("orca.clipboard"):
    import orca.clipboard

    orca.clipboard._ClipboardManagerFallback.connect = lambda manager: None

# A page that loads is read from the top (say all) unless its focus lands in
# a field first; which comes first is a race on a busy machine, and what
# the tests listen for is what the page's live regions say.
import orca.settings

orca.settings.sayAllOnLoad = False

# The tests play one tab at a time. On a busy machine Firefox names a new
# tab's document as its window's a moment after that page's first words,
# and Orca drops a live region's change from a document that is not yet
# its window's: the words would be lost to that race, not to the page.
orca.settings.presentLiveRegionFromInactiveTab = True
