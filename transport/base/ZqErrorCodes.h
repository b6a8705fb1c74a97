// The transport library's error codes with their default texts, as one list that the code
// enumeration and the message table are both made from. Each text's name is
// "zqconsts.s" + the code's name without "se", in lower case.
#pragma once

// clang-format off
#define TVX_ZQ_ERROR_CODES(X)                                                                   \
  X(InternalError, "internalerror", "Internal Error")                                           \
  X(InvalidInputArgs, "invalidinputargs", "Invalid input arguments")                            \
  X(InvalidObjectClass, "invalidobjectclass", "Invalid object class")                           \
  X(AssignError, "assignerror", "Cannot assign a %s to a %s")                                   \
  X(ClientOpened, "clientopened", "Changing an option is not allowed when the client is open")  \
  X(ClientClosed, "clientclosed", "Changing an option is not allowed when the client is closed") \
  X(InvalidCipherAlgorithm, "invalidcipheralgorithm", "Invalid cipher algorithm")               \
  X(InvalidHashAlgorithm, "invalidhashalgorithm", "Invalid hash algorithm")                     \
  X(InvalidCompressionAlgorithm, "invalidcompressionalgorithm", "Invalid compression algorithm") \
  X(InvalidPublicKeyAlgorithm, "invalidpublickeyalgorithm", "Invalid public key algorithm")     \
  X(UnknownHashAlgorithm, "unknownhashalgorithm", "Unknown hash algorithm")                     \
  X(UnknownSignatureAlgorithm, "unknownsignaturealgorithm", "Unknown signature algorithm")      \
  X(ConnectionNotSecure, "connectionnotsecure", "Connection is not secure")                     \
  X(SourceConnectionNotSecure, "sourceconnectionnotsecure", "Source connection is not secure")  \
  X(EventHandlerNotDefined, "eventhandlernotdefined", "The %s event handler is not defined")    \
  X(TimeoutSession, "timeoutsession", "Session timed out")                                      \
  X(VerifyKeyExAlgFailed, "verifykeyexalgfailed", "Key exchange algorithm verification failed") \
  X(VerifyEncAlgFailed, "verifyencalgfailed", "Encryption algorithm verification failed")       \
  X(VerifyCompressAlgFailed, "verifycompressalgfailed", "Compression algorithm verification failed") \
  X(NotEnoughData, "notenoughdata", "Not enough data")                                          \
  X(UnexpectedPacketType, "unexpectedpackettype", "Unexpected packet type")                     \
  X(UnknownMessageType, "unknownmessagetype", "Unknown message type")                           \
  X(InvalidMessage, "invalidmessage", "Invalid message")                                        \
  X(InvalidMessageLength, "invalidmessagelength", "Invalid message length")                     \
  X(CorruptMessage, "corruptmessage", "Corrupt message")                                        \
  X(ConnectionClosed, "connectionclosed", "Connection closed")                                  \
  X(WrongHostname, "wronghostname", "Wrong host name")                                          \
  X(WrongPort, "wrongport", "Wrong port number")                                                \
  X(HashVerificationNotCorrespond, "hashverificationnotcorrespond", "Hash verification failed") \
  X(CannotWriteSocketData, "cannotwritesocketdata", "Cannot write socket data")                 \
  X(InvalidEllipticCurveName, "invalidellipticcurvename", "Invalid elliptic curve name")        \
  X(IllegalRandomParameter, "illegalrandomparameter", "Illegal random parameter")               \
  X(IllegalSessionIDParameter, "illegalsessionidparameter", "Illegal session ID parameter")     \
  X(IllegalKeyShareParameters, "illegalkeyshareparameters", "Illegal key share parameters")     \
  X(ErrorServerKeyExchangeNonExportable, "errorserverkeyexchangenonexportable",                 \
    "Server key exchange is not allowed for a non-exportable cipher")                          \
  X(PeerCertificateNotReceived, "peercertificatenotreceived", "Peer certificate not received")  \
  X(ServerCertificateNotReceived, "servercertificatenotreceived", "Server certificate not received") \
  X(ECurveDomainTypeNotSupported, "ecurvedomaintypenotsupported", "Elliptic curve domain type is not supported") \
  X(ErrorHandshakeProcedure, "errorhandshakeprocedure", "Error in the handshake procedure")     \
  X(ErrorPublicKeyLength, "errorpublickeylength", "Invalid public key length")                  \
  X(ErrorDiffieHelmanKeyLength, "errordiffiehelmankeylength", "Invalid Diffie-Hellman key length") \
  X(FailureAlert, "failurealert", "The other side has sent a failure alert: [%d]")              \
  X(NotAgreeOnProtocol, "notagreeonprotocol", "Client and server do not agree on a protocol")  \
  X(MissingExtension, "missingextension", "Required extension is missing")                      \
  X(NormalConnectionIsNotSupported, "normalconnectionisnotsupported", "Normal connection is not supported") \
  X(ServerCertificateNotSpecified, "servercertificatenotspecified", "Server certificate is not specified") \
  X(CertificateMustBePrivate, "certificatemustbeprivate",                                       \
    "If a certificate is specified, it must have a private key")                               \
  X(Ssl3PseudoRandomError, "ssl3pseudorandomerror",                                             \
    "The SSL3 pseudo random function can only output 416 bytes")                               \
  X(InvalidOperation, "invalidoperation", "Invalid operation")                                  \
  X(WrongExtensionData, "wrongextensiondata", "Wrong extension data")                           \
  X(InvalidRenegotiationInfo, "invalidrenegotiationinfo", "Invalid renegotiation info")         \
  X(RenegotiationDenied, "renegotiationdenied", "Renegotiation is denied")                      \
  X(UnknownExtensionClass, "unknownextensionclass", "Unknown extension class type: %s")         \
  X(UnsupportedExtension, "unsupportedextension", "Unsupported extension: %s")                  \
  X(DataSentAfterShutdown, "datasentaftershutdown", "Data sent after shutdown")                 \
  X(SessionTicketDenied, "sessionticketdenied", "Session ticket is denied")                     \
  X(SourceSessionTicketAbsent, "sourcesessionticketabsent", "Source client does not have Session ticket") \
  X(ExtensionClassDuplicated, "extensionclassduplicated", "Extension class is duplicated: %s")  \
  X(CertificateNotCorrespondToCertificateRequest, "certificatenotcorrespondtocertificaterequest", \
    "Certificate does not correspond to the certificate request")                              \
  X(CertificateNotCorrespondToRequiredSignatureAlgorithms,                                      \
    "certificatenotcorrespondtorequiredsignaturealgorithms",                                    \
    "Certificate does not correspond to the required signature algorithms")                    \
  X(InvalidSignatureSchemeAlgorithm, "invalidsignatureschemealgorithm", "Invalid Signature Scheme algorithm") \
  X(CookiesInInitialClientHello, "cookiesininitialclienthello", "Cookies in the initial client hello") \
  X(SSLNegotiationCommandFailed, "sslnegotiationcommandfailed", "SSL negotiation command failed") \
  X(ExtendedMasterSecretModeRequired, "extendedmastersecretmoderequired", "Extended master secret mode is required") \
  X(DuplicateKExNamedGroup, "duplicatekexnamedgroup", "KEx named group is duplicated")          \
  X(SesionTicketTimeExpired, "sesiontickettimeexpired", "Sesion ticket time expired")           \
  X(StorageNoSet, "storagenoset", "Storage is no set")                                          \
  X(IPCorruptData, "ipcorruptdata", "Invalid PKCS1 padding, data is corrupt")                                             \
  X(CannotSignData, "cannotsigndata", "Cannot sign data")                                       \
  X(CipherNotSupported, "ciphernotsupported", "This cipher algorithm is not supported")                        \
  X(WrongDataFormat, "wrongdataformat", "Wrong data format")                                    \
  X(CertificateNotExists, "certificatenotexists", "Certificate not exists")                 \
  X(CertificateNotValid, "certificatenotvalid", "Certificate is not valid")                     \
  X(CertNotValidityPeriod, "certnotvalidityperiod", "Certificate is outside its validity period") \
  X(CertCANotValid, "certcanotvalid", "CA certificate is not valid")                            \
  X(CertKeyUsageNotValid, "certkeyusagenotvalid", "Certificate key usage is not valid")         \
  X(IssuerNotEqualSubject, "issuernotequalsubject", "Issuer does not equal subject")            \
  X(InvalidSubjectName, "invalidsubjectname", "Invalid subject name")                           \
  X(CertNotTrusted, "certnottrusted", "Certificate is not trusted")                             \
  X(CertSignatureNotValid, "certsignaturenotvalid", "Certificate signature is not valid")       \
  X(InsecureSignature, "insecuresignature", "Insecure signature")                               \
  X(ForbiddenSignature, "forbiddensignature", "Forbidden signature")                            \
  X(InvalidPolicies, "invalidpolicies", "Invalid policies")                                     \
  X(UnknownCriticalExtension, "unknowncriticalextension", "Unknown critical extension")         \
  X(CRLNotFound, "crlnotfound", "CRL not found")                                                \
  X(CRLIsNotValid, "crlisnotvalid", "CRL is not valid")                                         \
  X(CertificateIsRevoked, "certificateisrevoked", "Certificate is revoked")                     \
  X(DistinguishedNameNotFound, "distinguishednamenotfound", "Distinguished name %s not found")  \
  X(UnknownMGFId, "unknownmgfid", "Unknown mask generation function identifier")                \
  X(ChangingReadOnlyObject, "changingreadonlyobject", "Object is read-only and cannot be changed")   \
  X(WrongECPointFormat, "wrongecpointformat", "Wrong Elliptic Curve point format")              \
  X(LexemNotFound, "lexemnotfound", "Lexem not found")                                          \
  X(NullSubjectKeyIdentifier, "nullsubjectkeyidentifier", "The subject key identifier cannot be empty")    \
  X(CertificateNotDefined, "certificatenotdefined", "The certificate is not defined")               \
  X(UnknownCertFormat, "unknowncertformat", "Unknown certificate format")                       \
  X(ContentDataNotFound, "contentdatanotfound", "Content data not found")                       \
  X(SignatureNotFound, "signaturenotfound", "Signature not found")                              \
  X(InvalidIdentifierType, "invalididentifiertype", "Invalid identifier type")                  \
  X(InvalidRecipientInfo, "invalidrecipientinfo", "Invalid recipient info type")                     \
  X(DataNotEncrypted, "datanotencrypted", "Data must be encrypted before encoding")                              \
  X(DataNotSigned, "datanotsigned", "Data must be signed before encoding")                                       \
  X(SmallCertificateKeyLength, "smallcertificatekeylength", "The message should not be encrypted because the certificate key length should be at least 1024 bits")     \
  X(RecipientInfoNotFound, "recipientinfonotfound", "Recipient Info matching the specified certificate not found in the Recipient Infos list")                 \
  X(InvalidSignature, "invalidsignature", "The signature is corrupt or invalid")                                  \
  X(MessageDigestNotExists, "messagedigestnotexists", "The signer information does not contain the stored message digest")          \
  X(InvalidMessageDigest, "invalidmessagedigest", "Data integrity of the message signer information is not verified")                     \
  X(NotSignedData, "notsigneddata", "Data type is not signed data type")                                          \
  X(NotEnvelopedData, "notenvelopeddata", "Data type is not enveloped data type")                                 \
  X(PositionMoreSize, "positionmoresize", "Position can not be more than Size")                 \
  X(CannotConvert, "cannotconvert", "Cannot convert the value")                                 \
  X(DSACannotEncrypt, "dsacannotencrypt", "A DSA key cannot encrypt")                           \
  X(ECCannotEncrypt, "eccannotencrypt", "An EC key cannot encrypt")                             \
  X(CannotDecryptData, "cannotdecryptdata", "Cannot decrypt data")                              \
  X(ErrorEncryptingData, "errorencryptingdata", "Error encrypting data")
// clang-format on
