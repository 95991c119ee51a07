#pragma once
// Everything of the asynchronous layer in one include.

#include "platform/async/cancel.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/async/line_stream.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
