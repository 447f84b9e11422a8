#include "plataforma/chaveiro_secret.hpp"

#include "app/identidade.hpp"
#include "diagnostico/log.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace brivo::plataforma {
namespace {

constexpr const char* alvo_log = "app_tui_lib::plataforma::chaveiro";

// Sem SECRET_SCHEMA_DONT_MATCH_NAME o xdg:schema entraria na busca e itens gravados por
// outra ferramenta (secret-tool) com os mesmos atributos ficariam invisíveis.
const SecretSchema* esquema() {
    static const std::string nome = std::string(app::identificador_aplicativo) + ".Sessao";
    static const SecretSchema s = {
        nome.c_str(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct LiberaErro {
    void operator()(GError* e) const { g_error_free(e); }
};

// Sem barramento, sem serviço ou com a coleção trancada o chaveiro está fora de alcance;
// o resto é recusa do próprio serviço.
api::ErroChaveiro traduzir(GError* erro) {
    std::unique_ptr<GError, LiberaErro> dono(erro);
    api::ErroChaveiro saida;
    saida.detalhe = erro->message ? erro->message : "unknown error";
    const bool inacessivel = erro->domain == G_DBUS_ERROR || erro->domain == G_IO_ERROR ||
                             (erro->domain == SECRET_ERROR && erro->code == SECRET_ERROR_IS_LOCKED);
    saida.tipo = inacessivel ? api::ErroChaveiro::Tipo::inacessivel : api::ErroChaveiro::Tipo::falha;
    return saida;
}

}  // namespace

ChaveiroSecret::ChaveiroSecret(std::string servico)
    : servico_(std::move(servico)), cancelamento_(g_cancellable_new()) {}

ChaveiroSecret::~ChaveiroSecret() { g_object_unref(cancelamento_); }

void ChaveiroSecret::abandonar_esperas() { g_cancellable_cancel(cancelamento_); }

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroSecret::gravar(std::string_view conta_v,
                                                                  std::string_view valor) {
    const std::string conta(conta_v);
    SecretValue* segredo = secret_value_new(valor.data(), static_cast<gssize>(valor.size()), "text/plain");
    GError* erro = nullptr;
    // Gravar com os mesmos atributos troca o valor do item existente (o serviço não duplica).
    const gboolean ok = secret_password_store_binary_sync(esquema(), SECRET_COLLECTION_DEFAULT, conta.c_str(),
                                                          segredo, cancelamento_, &erro, "service", servico_.c_str(),
                                                          "account", conta.c_str(), nullptr);
    secret_value_unref(segredo);
    LOG_DEBUG(alvo_log, "[painel] chaveiro: gravar {} {}", conta, ok ? "ok" : "falhou");
    if (!ok) {
        if (!erro) return nucleo::falha(api::ErroChaveiro{api::ErroChaveiro::Tipo::falha, "item not stored"});
        return nucleo::falha(traduzir(erro));
    }
    return {};
}

nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ChaveiroSecret::ler(std::string_view conta_v) {
    const std::string conta(conta_v);
    GError* erro = nullptr;
    SecretValue* segredo = secret_password_lookup_binary_sync(esquema(), cancelamento_, &erro, "service",
                                                              servico_.c_str(), "account", conta.c_str(), nullptr);
    if (erro) {
        if (segredo) secret_value_unref(segredo);
        return nucleo::falha(traduzir(erro));
    }
    if (!segredo) return std::optional<std::string>{};
    gsize tamanho = 0;
    const gchar* dados = secret_value_get(segredo, &tamanho);
    std::string valor(dados ? dados : "", dados ? tamanho : 0);
    secret_value_unref(segredo);
    return std::optional<std::string>(std::move(valor));
}

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroSecret::apagar(std::string_view conta_v) {
    const std::string conta(conta_v);
    GError* erro = nullptr;
    secret_password_clear_sync(esquema(), cancelamento_, &erro, "service", servico_.c_str(), "account", conta.c_str(),
                               nullptr);
    if (erro) return nucleo::falha(traduzir(erro));
    return {};
}

}  // namespace brivo::plataforma
