// The forms in which the service answers a ReadWrite call, and the rule that picks one.
//
// A call in the service's own form, which the tagged search reads (the prefix u and bare start
// tags), is answered as every release has answered it: the values annotated as strings with
// dt:dt="string", the envelope declaring the SOAP encoding. Clients of that form may depend on
// every byte, so nothing of it changes.
//
// A call that only the wider reading accepts comes from a toolkit that writes the call its own
// way, mostly from the WSDL; it is answered in the WSDL's own terms, without the annotation,
// faults with their plain code and text. Its ppRdData is typed as the call's pwrData was:
// toolkits that type every value they send (xsi:type) read the types of the answer and decode
// base64 by it, while those that follow the WSDL alone take any attribute on a value as a
// reason to hand over an object instead of the value.
#pragma once

namespace kvr {

enum class AnswerForm {
  Annotated, // for calls in the service's own form, and every answer before a call is read
  Literal,   // for other calls: the values as the WSDL declares them, nothing on them
  Typed,     // the same, ppRdData with xsi:type="xsd:base64Binary", for calls typing pwrData
};

} // namespace kvr
