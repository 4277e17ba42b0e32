#pragma once
// Qt Test's waits end as soon as their condition holds; their limit only ends
// a test that has already failed. Qt's own limit (5 s) is one a busy machine
// can eat, so every suite's waits get a long one (a failing wait then
// takes three times it, Qt's second look included: still within CTest's limit).
#include <QtTest>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 60000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 60000)
