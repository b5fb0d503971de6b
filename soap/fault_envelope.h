// The SOAP fault that carries a failing ResultCode and its message to the client.
#pragma once

#include "base/result_code.h"
#include "soap/answer_form.h"

#include <string>
#include <string_view>

namespace kvr {

// The whole fault envelope, the code in signed decimal; the empty text when memory runs out.
std::string BuildFaultEnvelope(ResultCode code, std::string_view message,
                               AnswerForm form = AnswerForm::Annotated) noexcept;

} // namespace kvr
