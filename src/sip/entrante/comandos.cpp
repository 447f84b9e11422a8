#include "sip/entrante/comandos.hpp"

#include "diagnostico/log.hpp"
#include "midia/midia_chamada.hpp"
#include "midia/porta_rtp.hpp"
#include "midia/sdp.hpp"
#include "sip/alvos_log.hpp"
#include "sip/chamada/chamada_estabelecida.hpp"
#include "sip/registro/sessao.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace brivo::sip {

namespace {

bool desistiu(const ChamadaTocando& c) { return c.dialogo->fase() == dialogo::Fase::terminated; }
/// Saiu do toque por ter tocado o tempo máximo (480), e não porque quem ligou desistiu.
bool expirou(const ChamadaTocando& c) { return c.expirou->load(std::memory_order_acquire); }

nlohmann::ordered_json identificacao(const ChamadaTocandoIdentificada& t) {
    nlohmann::ordered_json j;
    j["origem"] = t.chamada->origem;
    j["nome"] = t.chamada->nome ? nlohmann::ordered_json(*t.chamada->nome) : nlohmann::ordered_json();
    j["contato"] = t.contato ? api::serializar_contato(*t.contato) : nlohmann::ordered_json();
    return j;
}

/// A identificação da chamada do compartimento, se ela ainda toca; a que acabou sai (senão a
/// interface mostraria para sempre uma chamada que já não existe), e a que acabou por tocar o
/// tempo máximo vai para `expirada`, para ser registrada.
std::optional<nlohmann::ordered_json> ainda_tocando(std::optional<ChamadaTocandoIdentificada>& slot,
                                                    std::optional<ChamadaTocandoIdentificada>& expirada) {
    if (!slot) return std::nullopt;
    if (!desistiu(*slot->chamada)) return identificacao(*slot);
    if (expirou(*slot->chamada)) expirada = std::move(slot);
    slot.reset();
    return std::nullopt;
}

/// A próxima chamada da fila cujo chamador ainda espera; as que tocaram o tempo máximo enquanto
/// esperavam vão para `expiradas`.
std::optional<ChamadaTocando> proxima_da_fila(SessaoSip& sessao, std::vector<ChamadaTocando>& expiradas) {
    if (!sessao.chamadas_entrantes) return std::nullopt;
    for (;;) {
        auto c = sessao.chamadas_entrantes->tentar_receber();
        if (!c || !desistiu(*c)) return c;
        if (expirou(*c)) expiradas.push_back(std::move(*c));
    }
}

asio::awaitable<std::optional<api::Contato>> buscar_contato(SlotsEntrante& s, const std::string& origem,
                                                            nucleo::OrdemTravas posse) {
    auto painel = co_await s.sessao_painel.travar(std::move(posse));
    if (!*painel) co_return std::nullopt;
    co_return co_await api::buscar_contato_por_numero(**painel, origem);
}

/// Abre e fecha na hora o registro de uma chamada que não virou conversa, com id e contato só
/// seus (no lugar dos do estado na ordem das travas): uma chamada em curso (ou uma discagem)
/// continua com o registro e o contato dela.
asio::awaitable<void> registrar_sem_conversa(SlotsEntrante& s, const ChamadaTocandoIdentificada& chamada,
                                             std::string status, nucleo::OrdemTravas posse) {
    api::SlotIdRegistro id_proprio(std::nullopt, s.id_registro.nivel());
    auto registro = std::make_shared<api::RegistroChamada>();
    co_await api::abrir_registro_chamada(s.sessao_painel, id_proprio, registro, "entrada", chamada.chamada->origem,
                                         chamada.contato, posse);
    co_await api::fechar_registro(id_proprio, s.sessao_painel, std::move(registro), std::move(status), 0,
                                  std::move(posse));
}

/// Uma discagem ainda sem resposta não segue tocando no destino quando o usuário atende outra
/// chamada: CANCEL sem esperar e o registro dela fechado "cancelada" (antes de o nosso abrir).
asio::awaitable<void> cancelar_discagem(SlotsEntrante& s, const asio::any_io_executor& ex, nucleo::OrdemTravas posse) {
    std::shared_ptr<DiscagemPendente> pendente;
    {
        auto slot = co_await s.discagem.travar(posse);
        pendente = std::exchange(*slot, std::nullopt).value_or(nullptr);
    }
    if (!pendente) co_return;
    pendente->cancelada->store(true, std::memory_order_release);
    LOG_INFO("app_tui_lib", "[chamada] cancelando a chamada para {}", pendente->numero);
    if (pendente->dialogo_saida) asio::co_spawn(ex, pendente->dialogo_saida->cancelar(), asio::detached);
    co_await api::fechar_registro(s.id_registro, s.sessao_painel, pendente->registro, "cancelada", 0, std::move(posse));
}

/// A chamada que não pôde ser atendida: a resposta final ao chamador e o registro.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> desistir(SlotsEntrante& s,
                                                                    const ChamadaTocandoIdentificada& chamada,
                                                                    std::uint16_t status, std::string frase,
                                                                    nucleo::OrdemTravas posse) {
    (void)co_await chamada.chamada->dialogo->rejeitar(status);
    co_await registrar_sem_conversa(s, chamada, "nao_atendida", std::move(posse));
    co_return nucleo::falha(std::move(frase));
}

/// Onde a chamada atendida recebe o áudio: o IP local da sessão, e o anunciado no SDP (o que a
/// central enxerga, quando ela já disse; senão o local).
struct EnderecosMidia {
    asio::ip::address local;
    asio::ip::address anunciado;
};

asio::awaitable<std::optional<EnderecosMidia>> enderecos_da_sessao(SlotSessaoSip& sessao_sip,
                                                                    nucleo::OrdemTravas posse) {
    auto sessao = co_await sessao_sip.travar(std::move(posse));
    if (!*sessao || !**sessao) co_return std::nullopt;
    const auto& s = ***sessao;
    EnderecosMidia e{s.ip_local, s.ip_local};
    if (s.endereco_publico) {
        auto publico = co_await s.endereco_publico->travar();
        if (*publico) e.anunciado = **publico;
    }
    co_return e;
}

}  // namespace

asio::awaitable<nlohmann::ordered_json> tui_tocando(SlotsEntrante s) {
    nucleo::OrdemTravas posse;
    // Uma chamada que tocou o tempo máximo sem resposta fica registrada como não atendida, como
    // a que não pôde ser atendida; a que quem ligou desistiu não deixa registro.
    std::optional<ChamadaTocandoIdentificada> expirada;
    {
        auto tocando = co_await s.chamada_tocando.travar(posse);
        if (auto j = ainda_tocando(*tocando, expirada)) co_return std::move(*j);
    }
    if (expirada) {
        co_await registrar_sem_conversa(s, *expirada, "nao_atendida", posse);
        expirada.reset();
    }
    auto sessao = co_await s.sessao_sip.travar(posse);
    if (!*sessao || !**sessao) co_return nlohmann::ordered_json();
    {
        // Outra consulta pode ter enchido o compartimento enquanto esta esperava a sessão.
        auto tocando = co_await s.chamada_tocando.travar(posse);
        if (auto j = ainda_tocando(*tocando, expirada)) co_return std::move(*j);
    }
    if (expirada) co_await registrar_sem_conversa(s, *expirada, "nao_atendida", posse);
    std::vector<ChamadaTocando> expiradas;
    auto proxima = proxima_da_fila(***sessao, expiradas);
    for (auto& c : expiradas) {
        auto contato = co_await buscar_contato(s, c.origem, posse);
        ChamadaTocandoIdentificada registrada{std::make_shared<ChamadaTocando>(std::move(c)), std::move(contato)};
        co_await registrar_sem_conversa(s, registrada, "nao_atendida", posse);
    }
    if (!proxima) co_return nlohmann::ordered_json();

    bool em_curso = false;
    {
        auto atual = co_await s.chamada_atual.travar(posse);
        em_curso = atual->has_value();
    }
    if (em_curso) {
        if (auto r = co_await proxima->dialogo->rejeitar(486); !r)
            LOG_WARN(alvo_log::entrante, "[entrante] falha ao sinalizar ocupado: {}", r.erro().exibir());
        co_return nlohmann::ordered_json();
    }

    auto contato = co_await buscar_contato(s, proxima->origem, posse);
    ChamadaTocandoIdentificada nova{std::make_shared<ChamadaTocando>(std::move(*proxima)), std::move(contato)};
    auto resposta = identificacao(nova);
    {
        auto tocando = co_await s.chamada_tocando.travar(posse);
        *tocando = std::move(nova);
    }
    co_return resposta;
}

asio::awaitable<void> tui_recusar(SlotsEntrante s) {
    nucleo::OrdemTravas posse;
    std::optional<ChamadaTocandoIdentificada> recusada;
    {
        auto tocando = co_await s.chamada_tocando.travar(posse);
        recusada = std::exchange(*tocando, std::nullopt);
    }
    if (!recusada) co_return;
    if (auto r = co_await recusada->chamada->dialogo->rejeitar(603); !r)
        LOG_WARN(alvo_log::entrante, "[entrante] falha ao recusar: {}", r.erro().exibir());
    co_await registrar_sem_conversa(s, *recusada, "recusada", posse);
}

asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> tui_atender(SlotsEntrante s, MeiosAtender meios,
                                                                       midia::Dispositivos dispositivos) {
    using nucleo::falha;
    nucleo::OrdemTravas posse;
    std::optional<ChamadaTocandoIdentificada> tocando;
    {
        auto slot = co_await s.chamada_tocando.travar(posse);
        tocando = std::exchange(*slot, std::nullopt);
    }
    if (!tocando || desistiu(*tocando->chamada)) co_return falha("Nenhuma chamada tocando.");
    auto& chamada = *tocando->chamada;
    auto& dialogo = chamada.dialogo;

    // Daqui em diante toda falha antes do 200 dá ao chamador uma resposta final.
    auto enderecos = co_await enderecos_da_sessao(s.sessao_sip, posse);
    if (!enderecos) co_return co_await desistir(s, *tocando, 480, "O ramal não está conectado.", posse);
    auto oferta = midia::interpretar_sdp_remoto(chamada.oferta);
    if (!oferta) co_return co_await desistir(s, *tocando, 488, std::move(oferta.erro()), posse);
    // Antes do 200: depois dele, um endereço que não recebe o nosso áudio só sairia por um BYE.
    if (auto destino = midia::destino_da_midia(*oferta); !destino)
        co_return co_await desistir(s, *tocando, 488, std::move(destino.erro()), posse);
    if (!meios.audio) co_return co_await desistir(s, *tocando, 500, "Nenhum microfone disponível.", posse);
    auto porta = midia::abrir_porta_rtp(meios.executor, enderecos->local, enderecos->anunciado);
    if (!porta) co_return co_await desistir(s, *tocando, 500, std::move(porta.erro()), posse);
    asio::error_code ec;
    const auto porta_local = porta->socket->local_endpoint(ec).port();
    if (ec)
        co_return co_await desistir(s, *tocando, 500, "Não foi possível ler a porta de áudio: " + ec.message(), posse);
    auto resposta = midia::montar_resposta_oferta(chamada.oferta, *oferta, enderecos->anunciado, porta_local);
    if (!resposta) co_return co_await desistir(s, *tocando, 500, std::move(resposta.erro()), posse);

    LOG_INFO(alvo_log::entrante, "[entrante] atendendo {} com {} em {}:{}", chamada.origem,
             oferta->codec == midia::CodecG711::Pcma ? "PCMA" : "PCMU", enderecos->anunciado.to_string(), porta_local);
    // Quem atende desliga a chamada em curso antes: duas chamadas não dividem o microfone.
    co_await cancelar_discagem(s, meios.executor, posse);
    std::shared_ptr<ChamadaAtual> anterior;
    {
        auto slot = co_await s.chamada_atual.travar(posse);
        anterior = std::exchange(*slot, std::nullopt).value_or(nullptr);
    }
    if (anterior) {
        auto fim = co_await encerrar_e_registrar(s.contato_atual, s.id_registro, s.sessao_painel, std::move(anterior), posse);
        if (!fim) LOG_WARN(alvo_log::entrante, "[entrante] falha ao encerrar a chamada anterior: {}", fim.erro());
    }

    std::vector<pilha::Cabecalho> extras{{"Content-Type", "application/sdp"}};
    if (auto r = co_await dialogo->aceitar(std::move(extras), *resposta); !r) {
        co_await registrar_sem_conversa(s, *tocando, "nao_atendida", posse);
        co_return falha("Não foi possível atender: " + r.erro().exibir());
    }

    auto iniciada = co_await midia::iniciar_midia(meios.audio, *resposta, porta->socket, chamada.origem,
                                                  std::move(dispositivos), chamada.oferta);
    if (!iniciada) {
        // O 200 já saiu: sem mídia, a chamada não pode ficar de pé do outro lado.
        auto encerrar = [d = dialogo]() -> asio::awaitable<void> { co_await d->bye(); };
        asio::co_spawn(meios.executor, std::move(encerrar), asio::detached);
        co_await registrar_sem_conversa(s, *tocando, "nao_atendida", posse);
        co_return falha(std::move(iniciada.erro()));
    }
    auto midia = std::move(*iniciada);
    midia->versao_sdp->store(midia::ler_versao_sdp(*resposta).value_or(1));
    auto estado = midia::serializar_estado_chamada(midia->estado_chamada.atual());

    auto atual = std::make_shared<ChamadaAtual>(ChamadaAtual{midia, nullptr, dialogo});
    auto registro = atual->registro;
    auto acompanhar = acompanhar_chamada_estabelecida(atual, std::move(chamada.estados_dialogo));
    asio::co_spawn(meios.executor, std::move(acompanhar), asio::detached);
    {
        auto slot = co_await s.contato_atual.travar(posse);
        *slot = tocando->contato;
    }
    // O registro abre antes de a chamada ir para o compartimento: a consulta que a vê encerrada
    // é quem fecha o registro, e ele já tem de estar aberto.
    co_await api::abrir_registro_chamada(s.sessao_painel, s.id_registro, std::move(registro), "entrada",
                                         chamada.origem, tocando->contato, posse);
    std::shared_ptr<ChamadaAtual> deslocada;
    {
        auto slot = co_await s.chamada_atual.travar(posse);
        deslocada = std::exchange(*slot, atual).value_or(nullptr);
    }
    if (deslocada) {
        // Uma discagem atendida enquanto esta era aceita: não fica rodando sem dono, nem com o
        // registro aberto (o contato já é o desta).
        const auto duracao = duracao_da_chamada(*deslocada);
        auto registro_deslocada = deslocada->registro;
        auto fim = co_await encerrar_dialogo(std::move(deslocada));
        co_await api::fechar_registro(s.id_registro, s.sessao_painel, std::move(registro_deslocada),
                                      duracao > 0 ? "atendida" : "nao_atendida", duracao, posse);
        if (!fim) LOG_WARN(alvo_log::entrante, "[entrante] falha ao encerrar a chamada anterior: {}", fim.erro());
    }
    co_return estado;
}

}  // namespace brivo::sip
