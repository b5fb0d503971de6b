/*
 * Puts together the WSDL text from fixed pieces, with the service's namespace between them and the
 * caller's address near the end. The pieces are cut in the middle of attribute values, so each one
 * closes the quote that the piece before it left open, and their order cannot change. Only the
 * address is escaped; the namespace goes in as it stands and so must hold no character that an
 * attribute value forbids.
 */
#include "soap/service_description.h"

#include "soap/envelope_head.h"

namespace kvr {

namespace {

// Replaces the five characters that XML predefines entities for, so the result fits between either
// kind of quote. The source is read once and the output never again, so an inserted ampersand is
// not escaped twice: a&b becomes a&amp;b. Text that is already escaped does get escaped again, so
// callers pass the plain form.
std::string EscapeAttribute(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    case '\'':
      escaped += "&apos;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

// The parameters stay unqualified, as both readings take them. The namespace's prefix is tns,
// not the u of the service's own form of the call: toolkits that keep the WSDL's prefix then
// write a call that only the wider reading accepts, and get their answers in the WSDL's terms
// (soap/answer_form.h).
constexpr std::string_view DefinitionsHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions name="KVRWebService" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:tns=")";

// Ends the value of xmlns:tns and opens targetNamespace. Both must hold the same namespace, or the
// tns: references further down would not resolve to the definitions made here.
constexpr std::string_view TargetNamespaceAttribute = R"(" targetNamespace=")";

constexpr std::string_view SchemaHead = R"(">
  <wsdl:types>
    <xsd:schema elementFormDefault="unqualified" targetNamespace=")";

constexpr std::string_view SchemaToAction = R"(">
      <xsd:element name="ReadWrite">
        <xsd:complexType>
          <xsd:sequence>
            <xsd:element name="netId" type="xsd:string"/>
            <xsd:element name="nPort" type="xsd:unsignedShort"/>
            <xsd:element name="indexGroup" type="xsd:unsignedInt"/>
            <xsd:element name="indexOffset" type="xsd:int"/>
            <xsd:element name="cbRdLen" type="xsd:int"/>
            <xsd:element name="pwrData" type="xsd:base64Binary"/>
          </xsd:sequence>
        </xsd:complexType>
      </xsd:element>
      <xsd:element name="ReadWriteResponse">
        <xsd:complexType>
          <xsd:sequence>
            <xsd:element name="ppRdData" type="xsd:base64Binary"/>
          </xsd:sequence>
        </xsd:complexType>
      </xsd:element>
    </xsd:schema>
  </wsdl:types>
  <wsdl:message name="ReadWriteRequest">
    <wsdl:part name="parameters" element="tns:ReadWrite"/>
  </wsdl:message>
  <wsdl:message name="ReadWriteResponse">
    <wsdl:part name="parameters" element="tns:ReadWriteResponse"/>
  </wsdl:message>
  <wsdl:portType name="KVRWebServicePortType">
    <wsdl:operation name="ReadWrite">
      <wsdl:input message="tns:ReadWriteRequest"/>
      <wsdl:output message="tns:ReadWriteResponse"/>
    </wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="KVRWebServiceBinding" type="tns:KVRWebServicePortType">
    <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="ReadWrite">
      <soap:operation soapAction=")";

// Continues the soapAction value, which thus reads as the namespace followed by #ReadWrite.
constexpr std::string_view ActionToAddress = R"(#ReadWrite" style="document"/>
      <wsdl:input>
        <soap:body use="literal"/>
      </wsdl:input>
      <wsdl:output>
        <soap:body use="literal"/>
      </wsdl:output>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="KVRWebService">
    <wsdl:port name="KVRWebServicePort" binding="tns:KVRWebServiceBinding">
      <soap:address location=")";

constexpr std::string_view DefinitionsTail = R"("/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";

} // namespace

std::string BuildServiceDescription(std::string_view address) {
  std::string text;
  // ServiceUrn appears four times: as the tns prefix, as the target namespace of the definitions
  // and of the schema, and as the start of soapAction.
  for (const std::string_view piece :
       {DefinitionsHead, ServiceUrn, TargetNamespaceAttribute, ServiceUrn, SchemaHead, ServiceUrn,
        SchemaToAction, ServiceUrn, ActionToAddress}) {
    text += piece;
  }
  // The address lands inside the quoted location attribute, where a bare ampersand from a query
  // string would make the document malformed.
  return text.append(EscapeAttribute(address)).append(DefinitionsTail);
}

} // namespace kvr
