// Key expressions of declared keys, on the driver's side: the expression generated from a key's
// components, the functions it uses made known to the evaluator, its type and length found by
// evaluation over sample values, and an existing index checked against the declaration.
#ifndef XB_VALUES_EXPR_KEY_H_
#define XB_VALUES_EXPR_KEY_H_

#include <cstdint>

#include "abi/control_blocks.h"

constexpr int32_t kExprMaxLength = 220;  // longest expression an index header holds
constexpr int32_t kExprMaxDigits = 15;   // significant digits a numeric component may carry

int32_t expr_PrepareKey(Drv_KCB* key);          // 0 or 76
int32_t expr_BuildKeyExpression(Drv_KCB* key);  // 0 or 76
int32_t expr_DetermineKeyType(Drv_FCB* fcb, Drv_KCB* key);
int32_t expr_PrepareNewIndex(Drv_FCB* fcb, Drv_KCB* key);
int32_t expr_CheckExistingIndex(Drv_FCB* fcb, Drv_KCB* key);  // the key's index is open
// The stored form of an expression (the form index headers hold): blanks removed and upper case
// outside quoted literals, which keep both.
void expr_Normalise(char* text);

#endif  // XB_VALUES_EXPR_KEY_H_
