// The answers the extension may give, written out independently of the code that builds them.
#pragma once

#include "base/result_code.h"

#include <cstdint>
#include <string>

namespace kvr::test {

inline const std::string EnvelopeHead =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";

inline std::string FaultText(const std::string& code, const std::string& message) {
  return EnvelopeHead +
         "<SOAP-ENV:Fault><faultcode xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
         "dt:dt=\"string\">" +
         code +
         "</faultcode><faultstring xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" "
         "dt:dt=\"string\">" +
         message + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string ResponseText(const std::string& ppRdData) {
  return EnvelopeHead +
         "<m:ReadWriteResponse xmlns:m=\"urn:orilux.com:service:halvorn:1\"><ppRdData "
         "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"string\">" +
         ppRdData + "</ppRdData></m:ReadWriteResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The same answers in the WSDL's own terms, for calls that only the wider reading accepts.
inline const std::string WsdlEnvelopeHead =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><SOAP-ENV:Body>";

inline std::string WsdlFaultText(const std::string& code, const std::string& message) {
  return WsdlEnvelopeHead + "<SOAP-ENV:Fault><faultcode>" + code + "</faultcode><faultstring>" +
         message + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// ppRdData as the WSDL declares it, with nothing on it.
inline std::string LiteralResponseText(const std::string& ppRdData) {
  return WsdlEnvelopeHead +
         "<m:ReadWriteResponse xmlns:m=\"urn:orilux.com:service:halvorn:1\"><ppRdData>" + ppRdData +
         "</ppRdData></m:ReadWriteResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// ppRdData typed, for calls that typed pwrData.
inline std::string TypedResponseText(const std::string& ppRdData) {
  return WsdlEnvelopeHead +
         "<m:ReadWriteResponse xmlns:m=\"urn:orilux.com:service:halvorn:1\"><ppRdData "
         "xsi:type=\"xsd:base64Binary\">" +
         ppRdData + "</ppRdData></m:ReadWriteResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline const std::string InformationPageText =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"lorvane.css\"><title>Orilux ISAPI "
    "Extension</title></head><BODY TOPMARGIN=\"0\"><h1><span lang=\"en-us\">Orilux ISAPI "
    "Extension</span></h1><table width=\"97%\" id=\"table3\" height=\"50\"><tr "
    "vAlign=\"top\"><th align=\"left\" width=\"20%\" style=\"vertical-align: top\">KVR "
    "RirIradavo</th><th align=\"left\" width=\"600\" style=\"vertical-align: "
    "top\"></th></tr><tr><td width=\"20%\">Version</td><td "
    "width=\"600\">v1.1.0.5</td></tr></table></body></html>";

inline std::string FaultText(ResultCode code, const std::string& message) {
  return FaultText(std::to_string(static_cast<int32_t>(code)), message);
}

inline std::string WsdlFaultText(ResultCode code, const std::string& message) {
  return WsdlFaultText(std::to_string(static_cast<int32_t>(code)), message);
}

inline std::string HeaderText(const std::string& contentType, size_t length) {
  return "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A ReadWrite envelope as a client posts it.
inline std::string ReadWriteBody(const std::string& pwrData,
                                 const std::string& netId = "0.0.0.0.0.0",
                                 uint32_t indexGroup = 0xF080, int32_t indexOffset = 1,
                                 int32_t cbRdLen = 64) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:ReadWrite xmlns:u=\"urn:orilux.com:service:halvorn:1\"><netId>" +
         netId + "</netId><nPort>851</nPort><indexGroup>" + std::to_string(indexGroup) +
         "</indexGroup><indexOffset>" + std::to_string(indexOffset) + "</indexOffset><cbRdLen>" +
         std::to_string(cbRdLen) + "</cbRdLen><pwrData>" + pwrData +
         "</pwrData></u:ReadWrite></s:Body></s:Envelope>";
}

// The same call as a toolkit writes it from the WSDL: another prefix, which only the wider
// reading accepts.
inline std::string ToolkitReadWriteBody(const std::string& pwrData,
                                        const std::string& netId = "0.0.0.0.0.0",
                                        uint32_t indexGroup = 0xF080, int32_t indexOffset = 1,
                                        int32_t cbRdLen = 64) {
  std::string body = ReadWriteBody(pwrData, netId, indexGroup, indexOffset, cbRdLen);
  for (size_t at = body.find("u:ReadWrite"); at != std::string::npos;
       at = body.find("u:ReadWrite", at)) {
    body.replace(at, 1, "tns");
  }
  return body.replace(body.find("xmlns:u="), 8, "xmlns:tns=");
}

} // namespace kvr::test
