# The layers of src/, lowest first: the one table that the layering check reads.
#
# A target may include the headers of, and link, only the targets of the rows below its own.
# The targets on one row are siblings: they never use each other, and reach each other only
# through the protocols of core or callbacks that a container sets. A name with `*` stands for
# every target it matches (platform_audio, platform_audioprocessing, platform_speech, ...). Names are the target names
# without `zelvio_`; the program `zelvio` (src/app) is `app`.
#
# `<x>_views` (a subsystem's own widgets) sits on its row, below ui, but reaches down only into
# its own subsystem `<x>` and what `<x>` may use: never into dispatch or a sibling subsystem.
set(ZELVIO_LAYERS
    # Libraries that need none of ours: the text catalog, and the terminal model (libvterm's
    # screen state, Qt Core only) that the sessions and their terminal view build on.
    "l10n terminal"
    "core"
    # View helpers shared by every view library (tinted symbols): Qt only.
    "ui_base"
    "platform_*"
    "state"
    "statemachines chat sessions agents voice companion git"
    # Diagnostics reads the state machines' histories to show and report them.
    "diagnostics"
    "dispatch"
    "*_views"
    # The sheets sit below the sidebar, whose rows present them, and both below the window.
    "ui_sheets"
    "ui_sidebar"
    # The settings pages and the onboarding, which the window shows.
    "ui_settings ui_onboarding"
    "ui"
    "shell"
    "app")
