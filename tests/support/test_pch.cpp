// The unit that carries the test programs' precompiled header (tests/support/test_pch.h).
