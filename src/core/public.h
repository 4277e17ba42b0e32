#pragma once
// Chief header of the shared services.
#include "core/disksearch.h"
#include "core/drafts.h"
#include "core/folderrules.h"
#include "core/pathmanager.h"
#include "core/platform.h"
#include "core/reporter.h"
#include "core/settings.h"
#include "core/shellcopy.h"
#include "core/shortcutfile.h"
#include "core/timestamp.h"
