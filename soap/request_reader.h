// Reads the six ReadWrite parameters out of a posted body. First without parsing it as XML:
// the operation is found by its marker and every parameter by its exact start and end tags,
// its text taken byte for byte. Where that fails, by their names in any namespace prefix, as
// standard SOAP clients write them, with each text read as XML reads it.
#pragma once

#include "base/result_code.h"
#include "soap/answer_form.h"
#include "soap/read_write_request.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// Fills the reset record; 0 when all six were found, else the code of the first one missing.
// A body that the tagged search reads gives exactly its record; only where it fails does the
// wider search decide: empty-element tags are empty values, references, CDATA sections and
// comments are read as XML reads them, and the white space that breaks a base64 text is
// removed.
ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request);
// The same, with the form in which the call is to be answered (soap/answer_form.h): one of the
// WSDL's exactly when the wider search read what the tagged search did not.
ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request,
                                 AnswerForm& form);

// The tagged search alone: the marker "<u:ReadWrite" and bare start tags.
ResultCode ParseTaggedReadWriteRequest(std::string_view body, ReadWriteRequest& request);

// The bytes between the first start tag after the marker and the end tag after it.
bool ExtractElementText(std::string_view body, std::string_view name, std::string& text);

// Decimal conversion that never fails: a text without digits gives 0.
bool ExtractNumber32(std::string_view body, std::string_view name, int32_t& field);
bool ExtractNumber16(std::string_view body, std::string_view name, uint16_t& field);

// Dotted parts, the low 8 bits of each stored as the next byte.
bool ExtractNetId(std::string_view body, std::array<uint8_t, 6>& netId);

} // namespace kvr
