// The structure reader: fills a record from a brace list of named fields in a
// precompiler source, driven by a field table; and its writer, which puts a record
// back as text.
// May call: the precompiler's readers and error report, stdio for the writer.
#include <cstdio>
#include <cstring>

#include "script_internal.h"
#include "core/kstring.h"

namespace {

// Struct_Parse drives the reading: it looks up each name in the field table, checks that the field
// fits the record, then stores each value at the field's offset, going through Struct_ReadNumber
// for numbers and calling itself for nested records. Struct_Write walks the same table in table
// order through writeWithIndent. Both step through arrays by elementSize, so reader and writer
// agree on the layout. The table must end with an entry whose name is null, since that is what
// stops both walks.
const structField_t* findField(const structField_t* fields, const char* name) {
  for (const structField_t* field = fields; field->name; field++) {
    if (std::strcmp(field->name, name) == 0) {
      return field;
    }
  }
  return nullptr;
}

// The size of one element, not of the whole array. A nested record without a definition counts as
// 0, as does an unknown kind.
int32_t elementSize(const structField_t* field) {
  switch (field->type & FIELD_KIND_MASK) {
    case FIELD_CHAR: return 1;
    case FIELD_INT: return 4;
    case FIELD_FLOAT: return 4;
    case FIELD_STRING: return FIELD_STRING_SIZE;
    case FIELD_STRUCT: return field->subStruct ? field->subStruct->size : 0;
    default: return 0;
  }
}

// A bound truncated to an integer, kept inside the 32-bit range.
int32_t truncatedBound(float bound) {
  // The negated comparison also catches NaN, so the cast below never meets a value it cannot
  // represent. Truncation goes toward zero: 9.9 becomes 9 and -9.9 becomes -9.
  if (!(bound > -2147483648.0f)) {
    return INT32_MIN;
  }
  // INT32_MAX has no exact float; 2147483648 is the first float above it, so everything from there
  // up is clamped.
  if (!(bound < 2147483648.0f)) {
    return INT32_MAX;
  }
  return static_cast<int32_t>(bound);
}

bool isBrace(const scriptToken_t* token, int32_t id) {
  return token->type == TOKEN_PUNCTUATION && token->subtype == id;
}

void writeFloat(FILE* file, float value) {
  char text[128];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  size_t length = std::strlen(text);
  // "%f" gives six decimals, so 2.5 arrives as "2.500000" and leaves as "2.5". The point stops the
  // stripping, which keeps the zeros of 100 in "100.000000"; the point itself goes afterwards.
  while (length > 0 && text[length - 1] == '0') {
    text[--length] = '\0';
  }
  if (length > 0 && text[length - 1] == '.') {
    text[--length] = '\0';
  }
  std::fputs(text, file);
}

void writeIndent(FILE* file, int32_t depth) {
  for (int32_t i = 0; i < depth; i++) {
    std::fputc('\t', file);
  }
}

// Recurses for nested records with data moved to the nested record's start, so offsets are
// relative to the record they belong to.
void writeWithIndent(FILE* file, const structDef_t* def, const uint8_t* data, int32_t depth) {
  writeIndent(file, depth);
  std::fputs("{\r\n", file);
  for (const structField_t* field = def->fields; field->name; field++) {
    writeIndent(file, depth + 1);
    std::fprintf(file, "%s\t", field->name);
    const uint8_t* p = data + field->offset;
    const bool array = (field->type & FIELD_ARRAY) != 0;
    const int32_t count = array ? field->maxArray : 1;
    if (array) {
      std::fputc('{', file);
    }
    // The record keeps no element count, so all maxArray elements are written, including those a
    // shorter source list left untouched.
    for (int32_t i = 0; i < count; i++) {
      if (i) {
        std::fputc(',', file);
      }
      switch (field->type & FIELD_KIND_MASK) {
        case FIELD_CHAR:
          std::fprintf(file, "%d", static_cast<int32_t>(static_cast<signed char>(*p)));
          break;
        case FIELD_INT: {
          int32_t value;
          // Copied rather than read through a cast pointer, since a table offset need not be
          // aligned for the type.
          std::memcpy(&value, p, 4);
          std::fprintf(file, "%d", value);
          break;
        }
        case FIELD_FLOAT: {
          float value;
          std::memcpy(&value, p, 4);
          writeFloat(file, value);
          break;
        }
        case FIELD_STRING:
          // The precision stops the output inside the field even if its text has no terminator.
          std::fprintf(file, "\"%.*s\"", FIELD_STRING_SIZE - 1, reinterpret_cast<const char*>(p));
          break;
        case FIELD_STRUCT:
          if (field->subStruct) {
            writeWithIndent(file, field->subStruct, p, depth + 1);
          }
          break;
        default:
          break;
      }
      p += elementSize(field);
    }
    if (array) {
      std::fputc('}', file);
    }
    std::fputs("\r\n", file);
  }
  writeIndent(file, depth);
  std::fputs("}\r\n", file);
}

}  // namespace

// Returns 1 once a number is accepted, 0 on failure. The destination is written only after the
// range checks pass, so a rejected number leaves the old value in place.
int32_t Struct_ReadNumber(precompSource_t* source, const structField_t* field, void* destination) {
  scriptToken_t token;
  if (!Precomp_ExpectAny(source, &token)) {
    return 0;
  }
  bool negative = false;
  if (token.type == TOKEN_PUNCTUATION) {
    // The minus sign is a token of its own, so an unsigned field refuses it here, before any
    // number is seen; even "-0" fails.
    if (field->type & FIELD_UNSIGNED) {
      Precomp_ReportError(source, "expected unsigned value, found %s", token.text);
      return 0;
    }
    if (token.subtype != P_SUB) {
      Precomp_ReportError(source, "unexpected punctuation %s", token.text);
      return 0;
    }
    negative = true;
    if (!Precomp_ExpectAny(source, &token)) {
      return 0;
    }
  }
  // Also catches a second sign: in "--5" the token after the first minus is punctuation again.
  if (token.type != TOKEN_NUMBER) {
    Precomp_ReportError(source, "expected number, found %s", token.text);
    return 0;
  }
  const int32_t kind = field->type & FIELD_KIND_MASK;
  const bool bounded = (field->type & FIELD_BOUNDED) != 0;
  if (token.subtype & NUMBER_FLOAT) {
    // A number written as a float is never rounded into a whole-number field; the reverse, a whole
    // number for a float field, is accepted further down.
    if (kind != FIELD_FLOAT) {
      Precomp_ReportError(source, "unexpected float");
      return 0;
    }
    const float value = negative ? -token.floatValue : token.floatValue;
    if (bounded && (value < field->floatMin || value > field->floatMax)) {
      Precomp_ReportError(source, "float out of range [%f, %f]", static_cast<double>(field->floatMin),
                          static_cast<double>(field->floatMax));
      return 0;
    }
    std::memcpy(destination, &value, 4);
    return 1;
  }
  // Whole numbers are 32-bit, as on the target: 4294967295 reads as -1.
  const int32_t value = static_cast<int32_t>(negative ? 0u - token.intValue : token.intValue);
  if (kind == FIELD_CHAR || kind == FIELD_INT) {
    const bool isUnsigned = (field->type & FIELD_UNSIGNED) != 0;
    // The limits follow the field's kind, not its storage: FIELD_INT takes only 16-bit values
    // although four bytes are stored.
    int32_t low = kind == FIELD_CHAR ? (isUnsigned ? 0 : -128) : (isUnsigned ? 0 : -32768);
    int32_t high = kind == FIELD_CHAR ? (isUnsigned ? 255 : 127) : (isUnsigned ? 65535 : 32767);
    if (bounded) {
      const int32_t boundLow = truncatedBound(field->floatMin);
      const int32_t boundHigh = truncatedBound(field->floatMax);
      // Bounds can only narrow the kind's own range. A signed char bounded to 0 and 300 accepts 0
      // to 127.
      low = boundLow > low ? boundLow : low;
      high = boundHigh < high ? boundHigh : high;
    }
    if (value < low || value > high) {
      Precomp_ReportError(source, "value %d out of range [%d, %d]", value, low, high);
      return 0;
    }
    if (kind == FIELD_CHAR) {
      *static_cast<char*>(destination) = static_cast<char>(value);
    } else {
      std::memcpy(destination, &value, 4);
    }
  } else if (kind == FIELD_FLOAT) {
    const float asFloat = static_cast<float>(value);
    if (bounded && (asFloat < field->floatMin || asFloat > field->floatMax)) {
      Precomp_ReportError(source, "value %d out of range [%f, %f]", value, static_cast<double>(field->floatMin),
                          static_cast<double>(field->floatMax));
      return 0;
    }
    std::memcpy(destination, &asFloat, 4);
  }
  return 1;
}

// Fields may come in any order, and a repeated one overwrites the earlier value. Those not named
// keep what the caller put in data, so defaults must be set beforehand. After a failure the fields
// already read stay written.
int32_t Struct_Parse(precompSource_t* source, const structDef_t* def, void* data) {
  if (!Precomp_ExpectString(source, "{")) {
    return 0;
  }
  scriptToken_t token;
  for (;;) {
    if (!Precomp_ExpectAny(source, &token)) {
      return 0;
    }
    if (isBrace(&token, P_BRACECLOSE)) {
      return 1;
    }
    const structField_t* field = findField(def->fields, token.text);
    if (!field) {
      Precomp_ReportError(source, "unknown structure field %s", token.text);
      return 0;
    }
    const int32_t kind = field->type & FIELD_KIND_MASK;
    // Tested before the size check, because elementSize would report 0 for such a field and let it
    // pass, and the recursion would then follow a null definition.
    if (kind == FIELD_STRUCT && !field->subStruct) {
      Precomp_ReportError(source, "BUG: no sub structure defined");
      return 0;
    }
    const bool array = (field->type & FIELD_ARRAY) != 0;
    const int32_t count = array ? field->maxArray : 1;
    // Widened to 64 bits so that a large maxArray cannot overflow the product and slip past the
    // next check.
    const int64_t size = static_cast<int64_t>(elementSize(field)) * count;
    // The full array must fit, however short the source list is. In a 64-byte record, two ints at
    // offset 60 would end at 68 and are refused.
    if (field->offset < 0 || count < 0 || field->offset + size > def->size) {
      Precomp_ReportError(source, "BUG: field %s lies outside its structure", field->name);
      return 0;
    }
    if (array && !Precomp_ExpectString(source, "{")) {
      return 0;
    }
    uint8_t* destination = static_cast<uint8_t*>(data) + field->offset;
    for (int32_t i = 0; i < count; i++) {
      // Accepts an empty list, and a comma before the closing brace while there is still room for
      // an element.
      if (array && Precomp_CheckString(source, "}")) {
        break;
      }
      switch (kind) {
        case FIELD_CHAR:
          // The token can be reused for values because field points into the table, not into the
          // token's text. A character field takes a quoted literal or a number.
          if (Precomp_CheckType(source, TOKEN_LITERAL, 0, &token)) {
            Script_StripSingleQuotes(token.text);
            *destination = static_cast<uint8_t>(token.text[0]);
          } else if (!Struct_ReadNumber(source, field, destination)) {
            return 0;
          }
          break;
        case FIELD_INT:
        case FIELD_FLOAT:
          if (!Struct_ReadNumber(source, field, destination)) {
            return 0;
          }
          break;
        case FIELD_STRING:
          if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &token)) {
            return 0;
          }
          Script_StripQuotes(token.text);
          K_strncpyz(reinterpret_cast<char*>(destination), token.text, FIELD_STRING_SIZE);
          break;
        case FIELD_STRUCT:
          // The nested call checks its fields against subStruct->size, the same size the check
          // above reserved for this element.
          if (!Struct_Parse(source, field->subStruct, destination)) {
            return 0;
          }
          break;
        default:
          break;
      }
      if (array) {
        if (!Precomp_ExpectAny(source, &token)) {
          return 0;
        }
        // The list may end early; the remaining elements keep their old contents.
        if (isBrace(&token, P_BRACECLOSE)) {
          break;
        }
        if (!isBrace(&token, P_COMMA)) {
          Precomp_ReportError(source, "expected a comma, found %s", token.text);
          return 0;
        }
      }
      destination += elementSize(field);
    }
  }
}

int32_t Struct_Write(FILE* file, const structDef_t* def, const void* data) {
  writeWithIndent(file, def, static_cast<const uint8_t*>(data), 0);
  // The stream's error flag stays set once a write fails, so one test at the end covers every
  // write above. A flag already set before the call also gives 0.
  return std::ferror(file) ? 0 : 1;
}
