// The expression evaluator of "#if", "#elif", "#eval", "#evalfloat", "$evalint"
// and "$evalfloat": every value in a 32-bit integer and a float form at once,
// operators applied by depth and priority, all in two fixed arrays.
// May call: the precompiler's error report and define lookup.
//
// Integer arithmetic wraps (it is done unsigned), the smallest value divided by -1
// gives itself with remainder 0, and shift counts outside 0..31 shift every bit
// out (left: 0; right: the sign), as the target's shift instructions do.
#include <climits>
#include <cstring>

#include "script_internal.h"

namespace {

// One operand or intermediate result. The two forms are computed side by side and can drift apart:
// 7/2 is 3 in one and 3.5 in the other, and doubling that gives 6 and 7. The mode chosen by the
// caller decides which form counts.
struct evalValue_t {
  int32_t intValue;
  float floatValue;
  int32_t parentheses;
  evalValue_t* prev;
  evalValue_t* next;
};

// One operator waiting to be applied. Parentheses aren't kept as nodes; their nesting depth is
// stored here and outranks priority.
struct evalOperator_t {
  int32_t id;
  int32_t priority;
  int32_t parentheses;
  evalOperator_t* prev;
  evalOperator_t* next;
};

// A higher number is applied first, so 15 for * beats 14 for +. The 0 is never stored, because
// parse refuses each id that has no priority here before it calls addOperator.
int32_t priorityOf(int32_t id) {
  switch (id) {
    case P_BIN_NOT: case P_LOGIC_NOT: return 16;
    case P_MUL: case P_DIV: case P_MOD: return 15;
    case P_ADD: case P_SUB: return 14;
    case P_RSHIFT: case P_LSHIFT: return 13;
    case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ: case P_LOGIC_UNEQ: return 11;
    case P_BIN_AND: return 10;
    case P_BIN_XOR: return 9;
    case P_BIN_OR: return 8;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_QUESTIONMARK: case P_COLON: return 5;
    default: return 0;
  }
}

// Operators that need a value in front of them. P_SUB is left out because it can also be a sign;
// parse decides which from the token before it.
bool isTwoOperand(int32_t id) {
  switch (id) {
    case P_LOGIC_AND: case P_LOGIC_OR: case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_EQ:
    case P_LOGIC_UNEQ: case P_RSHIFT: case P_LSHIFT: case P_MUL: case P_DIV: case P_MOD:
    case P_ADD: case P_BIN_AND: case P_BIN_OR: case P_BIN_XOR: case P_LOGIC_GREATER:
    case P_LOGIC_LESS: case P_COLON: case P_QUESTIONMARK:
      return true;
    default:
      return false;
  }
}

// These have no float result: evaluate changes only the integer form for them, so parse turns them
// away in float mode.
bool refusedOnFloats(int32_t id) {
  return id == P_RSHIFT || id == P_LSHIFT || id == P_MOD || id == P_BIN_AND || id == P_BIN_OR || id == P_BIN_XOR ||
         id == P_BIN_NOT;
}

// Takes the bits over unchanged, so 4294967295 becomes -1.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

int32_t shiftLeft(int32_t a, int32_t count) {
  // Shifting by 32 or more, or by a negative count, is undefined in C++, so those counts are
  // handled before the shift.
  return count < 0 || count > 31 ? 0 : wrap(static_cast<uint32_t>(a) << count);
}

int32_t shiftRight(int32_t a, int32_t count) {
  if (count < 0 || count > 31) {
    // For example, 40 places turns -8 into -1 and 8 into 0, the same as shifting one place at a
    // time.
    return a < 0 ? -1 : 0;
  }
  return a >> count;
}

// The whole working state of one expression: two fixed arrays that supply the nodes, and two
// linked lists through them in source order. Removing a node only unlinks it and its slot isn't
// used again, so the limits apply to all the values and operators of an expression, not to those
// left at one moment.
struct evaluation_t {
  precompSource_t* source;
  evalValue_t values[EVAL_MAX_VALUES];
  evalOperator_t operators[EVAL_MAX_OPERATORS];
  int32_t valueCount;
  int32_t operatorCount;
  evalValue_t* firstValue;
  evalValue_t* lastValue;
  evalOperator_t* firstOperator;
  evalOperator_t* lastOperator;
};

// Takes the next free slot and links it at the end. Fails with a report when the array is full.
int32_t addValue(evaluation_t* e, int32_t intValue, float floatValue, int32_t depth) {
  if (e->valueCount >= EVAL_MAX_VALUES) {
    Precomp_ReportError(e->source, "out of value space");
    return 0;
  }
  evalValue_t* v = &e->values[e->valueCount++];
  *v = {intValue, floatValue, depth, e->lastValue, nullptr};
  if (e->lastValue) {
    e->lastValue->next = v;
  } else {
    e->firstValue = v;
  }
  e->lastValue = v;
  return 1;
}

// Works like addValue, and looks the priority up once so that evaluate can compare plain numbers.
int32_t addOperator(evaluation_t* e, int32_t id, int32_t depth) {
  if (e->operatorCount >= EVAL_MAX_OPERATORS) {
    Precomp_ReportError(e->source, "out of operator space");
    return 0;
  }
  evalOperator_t* o = &e->operators[e->operatorCount++];
  *o = {id, priorityOf(id), depth, e->lastOperator, nullptr};
  if (e->lastOperator) {
    e->lastOperator->next = o;
  } else {
    e->firstOperator = o;
  }
  e->lastOperator = o;
  return 1;
}

void removeValue(evaluation_t* e, evalValue_t* v) {
  (v->prev ? v->prev->next : e->firstValue) = v->next;
  (v->next ? v->next->prev : e->lastValue) = v->prev;
}

void removeOperator(evaluation_t* e, evalOperator_t* o) {
  (o->prev ? o->prev->next : e->firstOperator) = o->next;
  (o->next ? o->next->prev : e->lastOperator) = o->prev;
}

// Checks the syntax and turns the tokens into the two lists in one pass. lastWasValue tells
// whether an operator or a value must come next; negative marks a sign waiting for its number.
// (1+2)*3 gives the values 1, 2, 3 and the operators + at depth 1 and * at depth 0.
int32_t parse(evaluation_t* e, const scriptToken_t* tokens, int32_t integerMode) {
  precompSource_t* source = e->source;
  bool lastWasValue = false;
  bool negative = false;
  int32_t depth = 0;
  for (const scriptToken_t* t = tokens; t; t = t->next) {
    if (t->type == TOKEN_NAME) {
      // A sign may stand only before a number, so -defined X is refused along with two values in a
      // row.
      if (lastWasValue || negative) {
        Precomp_ReportError(source, "syntax error in #if/#elif");
        return 0;
      }
      if (std::strcmp(t->text, "defined") != 0) {
        Precomp_ReportError(source, "undefined name %s in #if/#elif", t->text);
        return 0;
      }
      // The loop variable is moved on by hand over the name and an optional pair of parentheses.
      // Each step is checked for the end of the list, and the loop's own step then leaves the last
      // token used.
      t = t->next;
      const bool brace = t && t->type == TOKEN_PUNCTUATION && t->subtype == P_PARENTHESESOPEN;
      if (brace) {
        t = t->next;
      }
      if (!t || t->type != TOKEN_NAME) {
        Precomp_ReportError(source, "defined without name in #if/#elif");
        return 0;
      }
      const int32_t defined = findDefine(source->defineHash, t->text) ? 1 : 0;
      if (brace) {
        t = t->next;
        if (!t || t->type != TOKEN_PUNCTUATION || t->subtype != P_PARENTHESESCLOSE) {
          Precomp_ReportError(source, "defined without ) in #if/#elif");
          return 0;
        }
      }
      if (!addValue(e, defined, static_cast<float>(defined), depth)) {
        return 0;
      }
      lastWasValue = true;
      negative = false;
    } else if (t->type == TOKEN_NUMBER) {
      if (lastWasValue) {
        Precomp_ReportError(source, "syntax error in #if/#elif");
        return 0;
      }
      const uint32_t bits = t->intValue;
      // Negated while still unsigned, so -2147483648 can be written: its magnitude doesn't fit the
      // signed type, but the wrapped bits are right.
      const int32_t intValue = wrap(negative ? 0u - bits : bits);
      const float floatValue = negative ? -t->floatValue : t->floatValue;
      if (!addValue(e, intValue, floatValue, depth)) {
        return 0;
      }
      lastWasValue = true;
      negative = false;
    } else if (t->type == TOKEN_PUNCTUATION) {
      const int32_t id = t->subtype;
      // After a sign only a number may follow, so -(2) is refused.
      if (negative) {
        Precomp_ReportError(source, "misplaced minus sign in #if/#elif");
        return 0;
      }
      if (id == P_PARENTHESESOPEN) {
        depth++;
        continue;
      }
      if (id == P_PARENTHESESCLOSE) {
        if (depth == 0) {
          Precomp_ReportError(source, "too many ) in #if/#elsif");
          return 0;
        }
        depth--;
        continue;
      }
      if (!integerMode && refusedOnFloats(id)) {
        Precomp_ReportError(source, "illigal operator %s on floating point operands", t->text);
        return 0;
      }
      // A minus with no value before it is a sign and becomes part of the number, not an operator.
      // In 3 - -2 the first is the operator and the second the sign, giving 5.
      if (id == P_SUB && !lastWasValue) {
        negative = true;
        continue;
      }
      if (isTwoOperand(id) || id == P_SUB) {
        if (!lastWasValue) {
          Precomp_ReportError(source, "operator %s after operator in #if/#elif", t->text);
          return 0;
        }
      } else if (id == P_BIN_NOT || id == P_LOGIC_NOT) {
        if (lastWasValue) {
          Precomp_ReportError(source, "! or ~ after value in #if/#elif");
          return 0;
        }
      } else if (id == P_INC || id == P_DEC) {
        Precomp_ReportError(source, "++ or -- used in #if/#elif");
        return 0;
      } else {
        Precomp_ReportError(source, "invalid operator %s in #if/#elif", t->text);
        return 0;
      }
      if (!addOperator(e, id, depth)) {
        return 0;
      }
      lastWasValue = false;
    } else {
      Precomp_ReportError(source, "unknown %s in #if/#elif", t->text);
      return 0;
    }
  }
  // Also catches an empty list and a lone minus, since no value has been seen in either case.
  if (!lastWasValue) {
    Precomp_ReportError(source, "trailing operator in #if/#elif");
    return 0;
  }
  if (depth != 0) {
    Precomp_ReportError(source, "too many ( in #if/#elif");
    return 0;
  }
  return 1;
}

// Applies one operator per round until none is left. Each round removes exactly one operator, so
// the loop ends. Results are written into the left operand's node, which keeps the values in
// source order.
int32_t evaluate(evaluation_t* e, int32_t integerMode) {
  precompSource_t* source = e->source;
  bool conditionPending = false;
  int32_t conditionInt = 0;
  float conditionFloat = 0;
  while (e->firstOperator) {
    evalValue_t* v = e->firstValue;
    evalOperator_t* o = e->firstOperator;
    // Starting at the first operator, moves right while the next one is deeper or, at the same
    // depth, of higher priority. In 2+3*4 it passes + and applies * first, giving 12 and then 14.
    // Equal priority doesn't move it, so 10-4-3 is worked from the left and gives 3.
    while (o->next && (o->next->parentheses > o->parentheses ||
                       (o->next->parentheses == o->parentheses && o->next->priority > o->priority))) {
      // v follows along as the left operand of o. Passing ! or ~ doesn't move it, because these
      // have no value in front: in !(1+2) the walk goes to + with v still at 1.
      if (o->id != P_LOGIC_NOT && o->id != P_BIN_NOT) {
        v = v ? v->next : nullptr;
      }
      if (!v) {
        Precomp_ReportError(source, "mising values in #if/#elif");
        return 0;
      }
      o = o->next;
    }
    evalValue_t* left = v;
    evalValue_t* right = v ? v->next : nullptr;
    const bool unary = o->id == P_LOGIC_NOT || o->id == P_BIN_NOT;
    if (!left || (!unary && !right)) {
      Precomp_ReportError(source, "mising values in #if/#elif");
      return 0;
    }
    const int32_t a = left->intValue;
    const float fa = left->floatValue;
    const int32_t b = right ? right->intValue : 0;
    const float fb = right ? right->floatValue : 0;
    // By default the right operand is used up by a two-operand operator and has to leave the list.
    bool dropRight = !unary;
    switch (o->id) {
      case P_LOGIC_NOT:
        // Each form is tested by itself: after 1/2 the integer form is 0 and the float form 0.5,
        // so ! gives 1 in the first and 0 in the second.
        left->intValue = !a;
        left->floatValue = fa == 0 ? 1.0f : 0.0f;
        break;
      case P_BIN_NOT:
        left->intValue = ~a;
        break;
      case P_MUL:
        left->intValue = wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
        left->floatValue = fa * fb;
        break;
      case P_DIV:
        if (b == 0 || fb == 0) {
          Precomp_ReportError(source, "divide by zero in #if/#elif");
          return 0;
        }
        // The true quotient of the smallest value and -1 is 2147483648, which doesn't fit; the
        // plain division would be undefined in C++.
        left->intValue = a == INT_MIN && b == -1 ? INT_MIN : a / b;
        left->floatValue = fa / fb;
        break;
      case P_MOD:
        if (b == 0) {
          Precomp_ReportError(source, "divide by zero in #if/#elif");
          return 0;
        }
        // A remainder by -1 is 0 for each value, so testing b alone is enough to keep the smallest
        // value away from the undefined a % b.
        left->intValue = b == -1 ? 0 : a % b;
        break;
      case P_ADD:
        left->intValue = wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
        left->floatValue = fa + fb;
        break;
      case P_SUB:
        left->intValue = wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
        left->floatValue = fa - fb;
        break;
      case P_LOGIC_AND:
        // Both operands have been worked out by now, so there is no short cut as in C: 0 && 1/0
        // fails on the division.
        left->intValue = a && b;
        left->floatValue = fa != 0 && fb != 0 ? 1.0f : 0.0f;
        break;
      case P_LOGIC_OR:
        left->intValue = a || b;
        left->floatValue = fa != 0 || fb != 0 ? 1.0f : 0.0f;
        break;
      case P_LOGIC_GEQ:
        // Comparisons are made once per form and may disagree: 7/2 > 3 compares 3 with 3 as
        // integers, which is false, and 3.5 with 3 as floats, which is true.
        left->intValue = a >= b;
        left->floatValue = fa >= fb ? 1.0f : 0.0f;
        break;
      case P_LOGIC_LEQ:
        left->intValue = a <= b;
        left->floatValue = fa <= fb ? 1.0f : 0.0f;
        break;
      case P_LOGIC_GREATER:
        left->intValue = a > b;
        left->floatValue = fa > fb ? 1.0f : 0.0f;
        break;
      case P_LOGIC_LESS:
        left->intValue = a < b;
        left->floatValue = fa < fb ? 1.0f : 0.0f;
        break;
      case P_LOGIC_EQ:
        left->intValue = a == b;
        left->floatValue = fa == fb ? 1.0f : 0.0f;
        break;
      case P_LOGIC_UNEQ:
        left->intValue = a != b;
        left->floatValue = fa != fb ? 1.0f : 0.0f;
        break;
      case P_RSHIFT:
        left->intValue = shiftRight(a, b);
        break;
      case P_LSHIFT:
        left->intValue = shiftLeft(a, b);
        break;
      case P_BIN_AND:
        left->intValue = a & b;
        break;
      case P_BIN_OR:
        left->intValue = a | b;
        break;
      case P_BIN_XOR:
        left->intValue = a ^ b;
        break;
      case P_QUESTIONMARK:
        // There is one set of condition variables, so a second ? before the matching : is refused.
        if (conditionPending) {
          Precomp_ReportError(source, "? after ? in #if/#elif");
          return 0;
        }
        conditionPending = true;
        conditionInt = a;
        conditionFloat = fa;
        // The condition is saved and its node taken out, while the right operand stays as the
        // first choice. In 1 ? 2 : 3 the list then holds 2 and 3, just what the : needs.
        removeValue(e, left);
        dropRight = false;
        break;
      case P_COLON:
        if (!conditionPending) {
          Precomp_ReportError(source, ": without ? in #if/#elif");
          return 0;
        }
        // The condition is tested in the form the mode asks for, and only that form of the result
        // is chosen. When it isn't zero the left value stays as it is; the right one is dropped
        // below in both cases.
        if (integerMode) {
          if (conditionInt == 0) {
            left->intValue = b;
          }
        } else if (conditionFloat == 0) {
          left->floatValue = fb;
        }
        // Cleared so that a later ? in the same expression is accepted.
        conditionPending = false;
        break;
      default:
        break;
    }
    if (dropRight) {
      removeValue(e, right);
    }
    removeOperator(e, o);
  }
  return 1;
}

}  // namespace

// Evaluates a token list that stays the caller's; the tokens aren't changed. Returns 1 with the
// results set, or 0 with both at 0 after a failure. Either result pointer may be null.
int32_t Precomp_ComputeTokens(precompSource_t* source, const scriptToken_t* tokens, int32_t* intResult,
                              float* floatResult, int32_t integerMode) {
  if (intResult) *intResult = 0;
  if (floatResult) *floatResult = 0;
  // Only the counts and list ends need setting. The arrays are left unset because addValue and
  // addOperator fill in a node before linking it.
  evaluation_t e;
  e.source = source;
  e.valueCount = 0;
  e.operatorCount = 0;
  e.firstValue = e.lastValue = nullptr;
  e.firstOperator = e.lastOperator = nullptr;
  // The order matters: evaluate relies on lists that passed the checks in parse, and the first
  // value holds the result once the operators are gone.
  if (!parse(&e, tokens, integerMode) || !evaluate(&e, integerMode) || !e.firstValue) {
    return 0;
  }
  if (intResult) *intResult = e.firstValue->intValue;
  if (floatResult) *floatResult = e.firstValue->floatValue;
  return 1;
}
