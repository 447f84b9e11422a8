/*
 * Reads the JSON of signing in (credentials, login, code request and QR replies) into structs.
 * Each reader binds wire keys to the members of a local struct through ler_registro, and returns
 * it only if the whole record was read, so a half-filled one does not escape. The credential,
 * login and code readers pass failures through nomear to name the expected struct. The QR readers
 * return them unchanged, since the QR coroutines replace them with a fixed phrase.
 */
#include "api/respostas_entrada.hpp"

#include <fmt/format.h>

namespace brivo::api {

using nucleo::falha;
using json::vincular;

namespace {

// Um valor que nem é registro diz qual registro se esperava ("expected struct Credenciais"):
// é o texto que chega à página dentro do erro de argumento.
json::FalhaJson nomear(json::FalhaJson f, std::string_view registro) {
    // For DadosLogin, "invalid type: null, expected X" becomes "invalid type: null, expected
    // struct DadosLogin": the text before this marker is kept and the rest replaced.
    const auto esperado = f.descricao.find(", expected ");
    // An empty key means that the record itself had the wrong type; a failure inside a field keeps
    // its text. Without the npos test, substr would keep the entire description and the new ending
    // would be added to it.
    if (f.tipo == json::ErroJson::tipo && f.chave.empty() && f.descricao.starts_with("invalid type:") &&
        esperado != std::string::npos)
        f.descricao = fmt::format("{}, expected struct {}", f.descricao.substr(0, esperado), registro);
    return f;
}

}  // namespace

nucleo::Resultado<Credenciais, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<Credenciais>) {
    Credenciais c;
    // The quoted text is the key on the wire and the member is where it lands. Renaming a member
    // is harmless; changing the text changes what is accepted.
    auto r = json::ler_registro(v, vincular("base_url", c.base_url), vincular("usuario", c.usuario),
                                vincular("senha", c.senha), vincular("tenant", c.tenant));
    if (!r) return falha(nomear(std::move(r.erro()), "Credenciais"));
    return c;
}

nucleo::Resultado<DadosLogin, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<DadosLogin>) {
    DadosLogin d;
    auto r = json::ler_registro(v, vincular("access_token", d.access_token), vincular("refresh_token", d.refresh_token));
    if (!r) return falha(nomear(std::move(r.erro()), "DadosLogin"));
    return d;
}

nucleo::Resultado<RespostaLogin, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<RespostaLogin>) {
    RespostaLogin l;
    auto r = json::ler_registro(v, vincular("success", l.success), vincular("message", l.message),
                                vincular("requires_2fa", l.requires_2fa), vincular("temp_token", l.temp_token),
                                vincular("data", l.data));
    // The name is passed by hand, so a reader copied from this one must be given its own struct's
    // name.
    if (!r) return falha(nomear(std::move(r.erro()), "RespostaLogin"));
    return l;
}

nucleo::Resultado<CanalCodigo, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<CanalCodigo>) {
    CanalCodigo c;
    auto r = json::ler_registro(v, vincular("type", c.type), vincular("masked", c.masked));
    if (!r) return falha(nomear(std::move(r.erro()), "CanalCodigo"));
    return c;
}

nucleo::Resultado<RespostaSolicitacaoCodigo, json::FalhaJson> ler_json(const json::Valor& v,
                                                                      std::type_identity<RespostaSolicitacaoCodigo>) {
    RespostaSolicitacaoCodigo s;
    auto r = json::ler_registro(v, vincular("success", s.success), vincular("message", s.message),
                                vincular("needsChannelSelection", s.needsChannelSelection),
                                vincular("email", s.email), vincular("options", s.options),
                                vincular("channel", s.channel), vincular("maskedTarget", s.maskedTarget));
    if (!r) return falha(nomear(std::move(r.erro()), "RespostaSolicitacaoCodigo"));
    return s;
}

nucleo::Resultado<DadosQrGerado, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<DadosQrGerado>) {
    DadosQrGerado d;
    // painel_qr_gerar supplies 120 seconds when expires_in is absent, but uses code as it stands.
    auto r = json::ler_registro(v, vincular("code", d.code), vincular("expires_in", d.expires_in));
    if (!r) return falha(std::move(r.erro()));
    return d;
}

nucleo::Resultado<RespostaQrGerado, json::FalhaJson> ler_json(const json::Valor& v,
                                                             std::type_identity<RespostaQrGerado>) {
    RespostaQrGerado q;
    // A refusal may come without data, so its absence is not judged here: painel_qr_gerar looks at
    // success first and at data afterwards.
    auto r = json::ler_registro(v, vincular("success", q.success), vincular("message", q.message),
                                vincular("data", q.data));
    if (!r) return falha(std::move(r.erro()));
    return q;
}

nucleo::Resultado<RespostaQrStatus, json::FalhaJson> ler_json(const json::Valor& v,
                                                             std::type_identity<RespostaQrStatus>) {
    RespostaQrStatus q;
    // A missing status is left for painel_qr_status to report as "pending", and the access token
    // is demanded there only once the status is "approved".
    auto r = json::ler_registro(v, vincular("success", q.success), vincular("message", q.message),
                                vincular("status", q.status), vincular("data", q.data));
    if (!r) return falha(std::move(r.erro()));
    return q;
}

}  // namespace brivo::api
