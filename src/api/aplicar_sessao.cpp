/*
 * Turns a panel session into a SIP account and makes it the session in use. aplicar_sessao_painel
 * fetches the profile with the candidate session, then, under the lock from epoca_sessao_painel,
 * advances the epoch, saves the tokens and replaces the slot; only afterwards does it build the
 * account from the profile already read. The slot lock is taken inside the epoch lock, so code
 * needing both must keep that order. painel_usuario takes only the slot lock.
 */
#include "api/aplicar_sessao.hpp"

#include "api/alvo_log_interno.hpp"
#include "api/erros_http.hpp"
#include "api/sessao_salva.hpp"
#include "api/texto.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"

namespace brivo::api {

using nucleo::falha;

namespace {

std::optional<std::string> salvar_sessao(Chaveiro& chaveiro, const SessaoPainel& sessao) {
    return salvar_sessao_no_cofre(chaveiro, SessaoSalva{sessao.base_url, sessao.access_token, sessao.refresh_token});
}

}  // namespace

nucleo::TravaAssincrona<std::uint64_t>& epoca_sessao_painel() {
    static nucleo::TravaAssincrona<std::uint64_t> trava(0, "aplicar_sessao_painel");
    return trava;
}

nucleo::Resultado<std::shared_ptr<ClienteHttp>> criar_cliente_api(const OpcoesClienteHttp& opcoes) {
    auto cliente = ClienteHttp::criar(opcoes);
    if (!cliente) return falha(texto_falha_preparar(cliente.erro()));
    return std::move(*cliente);
}

nucleo::Resultado<SessaoPainel> montar_sessao_painel(const OpcoesClienteHttp& opcoes, std::string_view base_url,
                                                     std::string access_token,
                                                     std::optional<std::string> refresh_token) {
    auto cliente = criar_cliente_api(opcoes);
    if (!cliente) return falha(std::move(cliente.erro()));
    return SessaoPainel{normalizar_base_url(base_url), std::move(access_token), std::move(refresh_token),
                        std::move(*cliente)};
}

// Absent or blank text gives UDP without a warning. Other text is trimmed and lowercased before
// matching, so " SIPS " becomes "sips" and selects TLS.
TransporteSip ler_transporte_painel(const std::optional<std::string>& texto) {
    if (!texto) return TransporteSip::udp;
    auto aparado = nucleo::aparar_espacos(*texto);
    if (aparado.empty()) return TransporteSip::udp;
    const std::string t = nucleo::minusculas_ascii(aparado);
    if (t == "udp") return TransporteSip::udp;
    if (t == "tcp") return TransporteSip::tcp;
    if (t == "tls" || t == "sips") return TransporteSip::tls;
    if (t == "auto" || t == "automatico") return TransporteSip::automatico;
    LOG_WARN(alvo_log, "[painel] transporte '{}' desconhecido; usando UDP", t);
    return TransporteSip::udp;
}

ContaSip montar_conta_sip(const ConexaoTui& conexao, const RamalTui& ramal) {
    ContaSip conta;
    // A blank servidor counts as absent and falls back to sipDominio; otherwise the text is copied
    // as received, without trimming.
    conta.servidor = conexao.servidor && !nucleo::em_branco(*conexao.servidor) ? *conexao.servidor : conexao.sipDominio;
    conta.porta = conexao.porta.value_or(0);
    conta.usuario = ramal.usuario;
    conta.senha = ramal.senha;
    conta.dominio = conexao.sipDominio;
    // The default replaces only an absent value: an explicit 0 from the panel stays 0, while a
    // missing one becomes 300.
    conta.expira = conexao.registroExpiraSeg.value_or(300);
    conta.transporte = ler_transporte_painel(conexao.transporte);
    conta.auth_usuario = ramal.authUsuario;
    return conta;
}

asio::awaitable<nucleo::Resultado<ContaSip>> aplicar_sessao_painel(const ServicosPainel& servicos,
                                                                   SlotSessaoPainel& slot, SessaoPainel sessao,
                                                                   std::optional<std::uint64_t> so_na_epoca) {
    // The request runs before any lock is taken, so a slow panel does not hold up other session
    // changes, and a failure here leaves epoch, keychain and slot untouched.
    auto perfil = co_await buscar_perfil_tui(sessao);
    if (!perfil) co_return falha(std::move(perfil.erro()));
    if (!perfil->habilitado)
        co_return falha(perfil->mensagem ? *perfil->mensagem
                                         : std::string("Seu usuário não tem ramal configurado no painel."));
    if (!perfil->conexao) co_return falha("O painel não devolveu a conexão da central.");
    if (!perfil->ramal) co_return falha("O painel não devolveu o ramal.");

    {
        auto exclusiva = co_await epoca_sessao_painel().travar();
        // The comparison needs the lock, otherwise the epoch could move between the check and the
        // swap. A caller that noted 4 and finds 5 stops here; one that passed no epoch always goes
        // on.
        if (so_na_epoca && *exclusiva != *so_na_epoca) co_return falha(std::string(texto_sessao_mais_nova));
        // Advanced before the save, and kept even if the save fails, because the slot is replaced
        // in either case.
        ++*exclusiva;
        std::optional<std::string> erro_cofre;
        if (!servicos.chaveiro) {
            erro_cofre = "Não foi possível acessar o cofre: Couldn't access platform secure storage: no keychain";
        } else if (servicos.pool_bloqueio) {
            // O libsecret bloqueia enquanto o serviço responde: nunca numa thread do runtime.
            // A tarefa leva cópias, então não depende deste quadro enquanto roda no pool.
            auto salvar = [chaveiro = servicos.chaveiro, copia = sessao] { return salvar_sessao(*chaveiro, copia); };
            // The epoch lock stays held during this wait, so another application cannot write its
            // tokens in between.
            erro_cofre = co_await nucleo::executar_bloqueante(*servicos.pool_bloqueio, std::move(salvar));
        } else {
            erro_cofre = salvar_sessao(*servicos.chaveiro, sessao);
        }
        if (erro_cofre) LOG_WARN(alvo_log, "[painel] a sessão não pôde ser persistida: {}", *erro_cofre);

        // Uma tarefa de comando do painel, que não segura outro compartimento.
        nucleo::OrdemTravas posse;
        // Still under the epoch lock, so the slot and the keychain receive sessions in the same
        // order.
        auto guarda = co_await slot.travar(posse);
        *guarda = std::move(sessao);
    }

    const auto& ramal = *perfil->ramal;
    ContaSip conta = montar_conta_sip(*perfil->conexao, ramal);
    LOG_INFO(alvo_log, "[painel] ramal {} ({}) configurado em {}", ramal.numero,
             ramal.displayName ? *ramal.displayName : std::string("sem nome"), nome_transporte(conta.transporte));
    co_return conta;
}

asio::awaitable<nlohmann::ordered_json> painel_usuario(SlotSessaoPainel& slot) {
    std::optional<SessaoPainel> copia;
    {
        nucleo::OrdemTravas posse;
        auto guarda = co_await slot.travar(posse);
        // Copying lets the slot be released before the network request; a session swapped in
        // meanwhile does not affect this one.
        copia = *guarda;
    }
    if (!copia) co_return nullptr;
    auto perfil = co_await buscar_perfil_tui(*copia);
    if (!perfil || !perfil->usuario) co_return nullptr;
    co_return usuario_tui_json(*perfil->usuario);
}

}  // namespace brivo::api
