// O chaveiro sobre a libsecret aberta por dlopen na primeira operação. Ligada ao executável, ela
// e o que puxa (GLib, GObject, GIO, libgcrypt…) entravam na memória de todo processo, também no
// que só registra o ramal e faz chamadas; o chaveiro só é lido e gravado na entrada e na saída
// do painel. As funções vêm numa tabela de ponteiros com os tipos dos próprios cabeçalhos: o
// executável com janela liga a GLib de verdade, e nenhum nome dela pode ser redefinido aqui.
#include "plataforma/chaveiro_secret.hpp"

#include "app/identidade.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/biblioteca_tardia.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>

namespace brivo::plataforma {
namespace {

constexpr const char* alvo_log = "app_tui_lib::plataforma::chaveiro";

/// A biblioteca do pacote libsecret-1-0 do Debian (a ABI dos cabeçalhos do build).
constexpr const char* biblioteca_secret = "libsecret-1.so.0";

struct LibSecret {
    bool carregada = false;
    /// Por que não carregou, para o detalhe do erro (em inglês, como os do serviço).
    std::string falha;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_cancellable_new) cancellable_new = nullptr;
    decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
    decltype(&g_dbus_error_quark) dbus_error_quark = nullptr;
    decltype(&g_io_error_quark) io_error_quark = nullptr;
    decltype(&secret_error_get_quark) secret_error_quark = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_password_store_binary_sync) store_binary_sync = nullptr;
    decltype(&secret_password_lookup_binary_sync) lookup_binary_sync = nullptr;
    decltype(&secret_password_clear_sync) clear_sync = nullptr;
};

LibSecret abrir_secret() {
    LibSecret s;
    using nucleo::funcao_tardia;
    // O dlsym na libsecret acha também as funções das bibliotecas de que ela depende (a GLib e o
    // GIO).
    const nucleo::FuncaoTardia funcoes[] = {
        funcao_tardia("g_error_free", s.error_free),
        funcao_tardia("g_object_unref", s.object_unref),
        funcao_tardia("g_cancellable_new", s.cancellable_new),
        funcao_tardia("g_cancellable_cancel", s.cancellable_cancel),
        funcao_tardia("g_dbus_error_quark", s.dbus_error_quark),
        funcao_tardia("g_io_error_quark", s.io_error_quark),
        funcao_tardia("secret_error_get_quark", s.secret_error_quark),
        funcao_tardia("secret_value_new", s.value_new),
        funcao_tardia("secret_value_unref", s.value_unref),
        funcao_tardia("secret_value_get", s.value_get),
        funcao_tardia("secret_password_store_binary_sync", s.store_binary_sync),
        funcao_tardia("secret_password_lookup_binary_sync", s.lookup_binary_sync),
        funcao_tardia("secret_password_clear_sync", s.clear_sync),
    };
    // Fica aberta até o fim do processo: a GLib não se descarrega.
    auto falha = nucleo::abrir_biblioteca(biblioteca_secret, funcoes);
    if (!falha) {
        s.carregada = true;
        return s;
    }
    if (!falha->funcao)
        s.falha = fmt::format("{} unavailable: {}", biblioteca_secret,
                              falha->motivo.empty() ? "dlopen failed" : falha->motivo);
    else
        s.falha = fmt::format("{} without the expected functions", biblioteca_secret);
    LOG_ERROR(alvo_log, "[painel] {}", s.falha);
    return s;
}

/// A biblioteca, aberta na primeira chamada (a inicialização de um estático é segura entre threads).
const LibSecret& secret() {
    static const LibSecret s = abrir_secret();
    return s;
}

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
    void operator()(GError* e) const { secret().error_free(e); }
};

// Sem barramento, sem serviço ou com a coleção trancada o chaveiro está fora de alcance;
// o resto é recusa do próprio serviço.
api::ErroChaveiro traduzir(GError* erro) {
    const auto& s = secret();
    std::unique_ptr<GError, LiberaErro> dono(erro);
    api::ErroChaveiro saida;
    saida.detalhe = erro->message ? erro->message : "unknown error";
    const bool inacessivel = erro->domain == s.dbus_error_quark() || erro->domain == s.io_error_quark() ||
                             (erro->domain == s.secret_error_quark() && erro->code == SECRET_ERROR_IS_LOCKED);
    saida.tipo = inacessivel ? api::ErroChaveiro::Tipo::inacessivel : api::ErroChaveiro::Tipo::falha;
    return saida;
}

/// Sem a biblioteca o chaveiro está fora de alcance, como sem o serviço.
api::ErroChaveiro sem_biblioteca() { return {api::ErroChaveiro::Tipo::inacessivel, secret().falha}; }

}  // namespace

ChaveiroSecret::ChaveiroSecret(std::string servico) : servico_(std::move(servico)) {}

ChaveiroSecret::~ChaveiroSecret() {
    if (cancelamento_) secret().object_unref(cancelamento_);
}

void ChaveiroSecret::abandonar_esperas() {
    std::lock_guard g(m_);
    abandonado_ = true;
    if (cancelamento_) secret().cancellable_cancel(cancelamento_);
}

GCancellable* ChaveiroSecret::cancelamento() {
    if (!secret().carregada) return nullptr;
    std::lock_guard g(m_);
    if (!cancelamento_) {
        cancelamento_ = secret().cancellable_new();
        // Abandonado antes da primeira operação: ela e as seguintes terminam já, como as outras.
        if (abandonado_) secret().cancellable_cancel(cancelamento_);
    }
    return cancelamento_;
}

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroSecret::gravar(std::string_view conta_v,
                                                                  std::string_view valor) {
    GCancellable* cancelar = cancelamento();
    if (!cancelar) return nucleo::falha(sem_biblioteca());
    const auto& s = secret();
    const std::string conta(conta_v);
    SecretValue* segredo = s.value_new(valor.data(), static_cast<gssize>(valor.size()), "text/plain");
    GError* erro = nullptr;
    // Gravar com os mesmos atributos troca o valor do item existente (o serviço não duplica).
    const gboolean ok = s.store_binary_sync(esquema(), SECRET_COLLECTION_DEFAULT, conta.c_str(), segredo, cancelar,
                                            &erro, "service", servico_.c_str(), "account", conta.c_str(), nullptr);
    s.value_unref(segredo);
    LOG_DEBUG(alvo_log, "[painel] chaveiro: gravar {} {}", conta, ok ? "ok" : "falhou");
    if (!ok) {
        if (!erro) return nucleo::falha(api::ErroChaveiro{api::ErroChaveiro::Tipo::falha, "item not stored"});
        return nucleo::falha(traduzir(erro));
    }
    return {};
}

nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ChaveiroSecret::ler(std::string_view conta_v) {
    GCancellable* cancelar = cancelamento();
    if (!cancelar) return nucleo::falha(sem_biblioteca());
    const auto& s = secret();
    const std::string conta(conta_v);
    GError* erro = nullptr;
    SecretValue* segredo = s.lookup_binary_sync(esquema(), cancelar, &erro, "service", servico_.c_str(), "account",
                                                conta.c_str(), nullptr);
    if (erro) {
        if (segredo) s.value_unref(segredo);
        return nucleo::falha(traduzir(erro));
    }
    if (!segredo) return std::optional<std::string>{};
    gsize tamanho = 0;
    const gchar* dados = s.value_get(segredo, &tamanho);
    std::string valor(dados ? dados : "", dados ? tamanho : 0);
    s.value_unref(segredo);
    return std::optional<std::string>(std::move(valor));
}

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroSecret::apagar(std::string_view conta_v) {
    GCancellable* cancelar = cancelamento();
    if (!cancelar) return nucleo::falha(sem_biblioteca());
    const auto& s = secret();
    const std::string conta(conta_v);
    GError* erro = nullptr;
    s.clear_sync(esquema(), cancelar, &erro, "service", servico_.c_str(), "account", conta.c_str(), nullptr);
    if (erro) return nucleo::falha(traduzir(erro));
    return {};
}

}  // namespace brivo::plataforma
