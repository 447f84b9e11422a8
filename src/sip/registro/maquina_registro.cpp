/*
 * Decides what a SIP registration does next, without touching the network or the clock. Each event
 * arrives with the current time and returns a list of actions, which the caller must carry out in
 * order. A 200 sets the validity and schedules the renewal; other outcomes go through a growing
 * wait, except a 423 that can be retried at once. While the last registration is still valid, a
 * transient failure keeps the session shown as registered. The failure count, the validity and the
 * kind of wait link one event to the next.
 */
#include "sip/registro/maquina_registro.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace brivo::sip {

namespace {

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// Um número de 32 bits sem sinal com um "+" opcional na frente; nada mais.
std::optional<std::uint32_t> ler_segundos(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Ten digits are enough for any 32-bit value and can't overflow the 64-bit sum. 4294967295
    // passes and 4294967296 is refused by the later check.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > max_u32) return std::nullopt;
    return std::uint32_t(v);
}

std::string_view aparar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A malformed value is skipped and the search goes on to the next expires parameter.
std::optional<std::uint32_t> expires_do_parametro(const pilha::Endereco& e) {
    for (const auto& p : e.parametros)
        if (pilha::iguais_sem_caixa(p.nome, "expires") && p.valor)
            if (auto v = ler_segundos(*p.valor)) return v;
    return std::nullopt;
}

// These statuses may pass by themselves, so they don't bring down a registration that is still
// valid. A 403 or 404 isn't among them and is published as a failure at once.
bool status_transitorio(std::uint16_t s) {
    return s == 408 || s == 480 || s == 491 || s == 500 || s == 502 || s == 503 || s == 504;
}

}  // namespace

// Sources are tried from most to least specific: our own contact's parameter, the Expires header,
// any contact's parameter, and finally what we asked for.
std::uint32_t expira_concedida(const pilha::Mensagem& ok, const pilha::UriSip& nosso_contato, std::uint32_t pedida) {
    std::optional<std::uint32_t> g;
    auto contatos = pilha::enderecos(ok, "Contact");
    // A central lista todas as ligações do endereço de registro; a nossa é a que vale.
    if (contatos)
        for (const auto& c : *contatos) {
            auto uri = c.uri_sip();
            if (uri && pilha::equivalentes(*uri, nosso_contato))
                if ((g = expires_do_parametro(c))) break;
        }
    if (!g)
        if (auto v = ok.valor("Expires")) g = ler_segundos(aparar(*v));
    if (!g && contatos)
        for (const auto& c : *contatos)
            if ((g = expires_do_parametro(c))) break;
    std::uint32_t valor = g.value_or(pedida);
    if (valor < 30) return 30;
    // The grant never exceeds the request, with 30 as the floor for both. Asking 300, a grant of
    // 3600 becomes 300 and one of 10 becomes 30.
    return std::min(valor, std::max(pedida, std::uint32_t(30)));
}

std::uint32_t atraso_renovacao(std::uint32_t e, api::TransporteSip transporte) {
    // Half the period up to 120 s, four fifths above it: 60 gives 30 and 300 gives 240. The
    // product is done in 64 bits so that a large e doesn't wrap.
    std::uint32_t base = e <= 120 ? e / 2 : std::uint32_t(std::min<std::uint64_t>(4ull * e, max_u32) / 5);
    // Leaves at least 15 s before expiry when e is 30 or more. The floor of 15 keeps the upper
    // bound from falling below the lower one, which std::clamp requires.
    std::uint32_t teto = std::max(e >= 15 ? e - 15 : 0u, 15u);
    std::uint32_t r = std::clamp(base, 15u, teto);
    // Over UDP the wait is cut to 45 s, so a 300 s registration renews after 45 instead of 240.
    if (transporte == api::TransporteSip::udp) r = std::min(r, 45u);
    return r;
}

std::string motivo_recusa(std::uint16_t status, std::string_view razao) {
    (void)razao;
    switch (status) {
        case 401:
        case 403: return "Usuário ou senha recusados pela central.";
        case 404: return "A central não reconhece este ramal.";
        case 407: return "O proxy exigiu autenticação que a central não aceitou.";
        case 408: return "A central não respondeu a tempo.";
        case 503: return "Central indisponível no momento.";
        default: break;
    }
    // Uses the standard phrase for the status; the text sent by the PBX is ignored.
    return fmt::format("A central respondeu {} {}.", status, pilha::frase_padrao(status));
}

// The order decides when a text matches both groups: one with "timeout" and "resolve" is reported
// as no answer. The search is case-sensitive apart from the two spellings of timeout.
std::string classificar_erro_registro(std::string_view t) {
    if (t.find("timeout") != std::string_view::npos || t.find("Timeout") != std::string_view::npos)
        return "Sem resposta da central. Verifique o endereço, a porta e o firewall.";
    if (t.find("dns") != std::string_view::npos || t.find("resolve") != std::string_view::npos)
        return "Não foi possível resolver o endereço da central.";
    return fmt::format("Falha na conexão: {}", t);
}

MaquinaRegistro::MaquinaRegistro(Config config) : config_(std::move(config)) {}

std::vector<AcaoRegistro> MaquinaRegistro::iniciar_tentativa(Instante agora) {
    std::vector<AcaoRegistro> a;
    bool valido = validade_ && *validade_ >= agora;
    // The page goes back to connecting only after a failure and with no valid registration, so a
    // normal renewal causes no flicker.
    if (falhas_ != 0 && !valido) a.push_back(acao::Publicar{EstadoRegistro::conectando()});
    // Each new attempt regains the right to one immediate retry after a 423.
    tentou_423_ = false;
    a.push_back(acao::Registrar{config_.expira_pedida});
    return a;
}

std::vector<AcaoRegistro> MaquinaRegistro::ao_responder(const pilha::Mensagem& resposta, Instante agora) {
    std::vector<AcaoRegistro> a;
    if (resposta.status == 200) {
        falhas_ = 0;
        a.push_back(acao::AnotarEnderecoPublico{});
        auto e = expira_concedida(resposta, config_.contato, config_.expira_pedida);
        // The validity counts from the granted time, not the requested one, and is what later lets
        // a failed renewal keep the session.
        validade_ = agora + config_.tempos.em(e);
        auto r = atraso_renovacao(e, config_.transporte);
        a.push_back(acao::Publicar{EstadoRegistro::registrado(e)});
        a.push_back(acao::Log{diagnostico::Nivel::debug,
                              fmt::format("[sip] registrado por {}s (pedimos {}s), renova em {}s", e,
                                          config_.expira_pedida, r)});
        a.push_back(acao::Aguardar{r, true});
        // Marks the coming wait as a renewal, so its end keeps the same registration object.
        espera_de_recuo_ = false;
        return a;
    }
    // RFC 3261 §10.2.8: 423 traz o mínimo aceito; repetir o mesmo pedido nunca registraria.
    if (resposta.status == 423 && !tentou_423_) {
        auto minimo = pilha::min_expires(resposta);
        // A minimum that isn't above our request would repeat the same message, so it is treated
        // as a refusal. Asking 120 with a minimum of 300 retries with 300, and later renewals keep
        // asking for 300.
        if (minimo && *minimo > config_.expira_pedida) {
            tentou_423_ = true;
            config_.expira_pedida = *minimo;
            a.push_back(acao::Log{diagnostico::Nivel::info,
                                  fmt::format("[sip] a central exige registro de pelo menos {}s; pedindo de novo",
                                              *minimo)});
            a.push_back(acao::Registrar{config_.expira_pedida});
            return a;
        }
    }
    auto motivo = motivo_recusa(resposta.status, resposta.razao);
    // The status is tested first because manter_anterior also adds actions; a permanent refusal
    // must not publish the session as registered.
    bool mantido = status_transitorio(resposta.status) && manter_anterior(a, motivo, agora);
    if (!mantido) {
        a.push_back(acao::Log{diagnostico::Nivel::warn, fmt::format("[sip] a central recusou o REGISTER: {}", motivo)});
        a.push_back(acao::Publicar{EstadoRegistro::falha(motivo, true)});
    }
    recuar(a, mantido);
    return a;
}

std::vector<AcaoRegistro> MaquinaRegistro::ao_vencer_prazo(Instante agora) {
    std::vector<AcaoRegistro> a;
    bool udp = config_.transporte == api::TransporteSip::udp;
    auto texto = fmt::format(
        "A central em {} não respondeu ao registro por {} em {}s. Verifique o endereço, a porta e se o firewall "
        "libera SIP.{}",
        config_.central, api::nome_transporte(config_.transporte), config_.tempos.prazo_registro,
        udp ? " Se a central só aceita TCP, o pacote UDP é descartado sem resposta: troque o transporte em Brivo "
              "Tui → Configuração."
            : "");
    bool mantido = manter_anterior(a, texto, agora);
    if (!mantido) {
        a.push_back(acao::Log{diagnostico::Nivel::warn, "[sip] " + texto});
        // Must run before recuar, which raises the failure count that publicar_falha reads.
        publicar_falha(a, texto);
    }
    recuar(a, mantido);
    return a;
}

std::vector<AcaoRegistro> MaquinaRegistro::ao_falhar(std::string_view texto, Instante agora) {
    std::vector<AcaoRegistro> a;
    auto motivo = classificar_erro_registro(texto);
    bool mantido = manter_anterior(a, motivo, agora);
    if (!mantido) {
        a.push_back(acao::Log{diagnostico::Nivel::warn, fmt::format("[sip] falha ao registrar: {}", motivo)});
        publicar_falha(a, motivo);
    }
    recuar(a, mantido);
    return a;
}

std::vector<AcaoRegistro> MaquinaRegistro::ao_fim_da_espera(Instante agora) {
    std::vector<AcaoRegistro> a;
    // Um registro que caiu recomeça com Call-ID novo; um mantido segue no mesmo objeto.
    if (espera_de_recuo_ && !mantido_) a.push_back(acao::NovoObjeto{});
    espera_de_recuo_ = false;
    for (auto& x : iniciar_tentativa(agora)) a.push_back(std::move(x));
    return a;
}

bool MaquinaRegistro::manter_anterior(std::vector<AcaoRegistro>& a, const std::string& texto, Instante agora) {
    if (!validade_ || *validade_ < agora) return false;
    auto resta = (*validade_ - agora) / config_.tempos.segundo;
    // Less than a second left would divide to 0; the clamp shows 1 while the registration still
    // stands.
    auto segundos = std::uint32_t(std::clamp<std::int64_t>(resta, 1, max_u32));
    a.push_back(acao::Log{diagnostico::Nivel::warn,
                          fmt::format("[sip] renovação não concluída: {} O registro anterior continua válido por "
                                      "aproximadamente {}s; tentando novamente sem derrubar a sessão",
                                      texto, segundos)});
    a.push_back(acao::Publicar{EstadoRegistro::registrado(segundos)});
    return true;
}

void MaquinaRegistro::publicar_falha(std::vector<AcaoRegistro>& a, std::string texto) {
    // The first unanswered failure since the last success still shows connecting; only from the
    // second on does the page see the error.
    if (falhas_ == 0) a.push_back(acao::Publicar{EstadoRegistro::conectando()});
    else a.push_back(acao::Publicar{EstadoRegistro::falha(std::move(texto), false)});
}

void MaquinaRegistro::recuar(std::vector<AcaoRegistro>& a, bool mantido) {
    if (falhas_ != max_u32) ++falhas_;
    // The count is raised first, so the index starts at 0, and the list of waits must not be
    // empty. With three waits, failures 1, 2 and 3 use them in turn and the fourth repeats the
    // last.
    auto i = std::min<std::size_t>(falhas_, config_.tempos.esperas.size()) - 1;
    auto espera = config_.tempos.esperas[i];
    a.push_back(acao::Log{diagnostico::Nivel::debug,
                          fmt::format("[sip] aguardando {}s antes da tentativa {}", espera, std::uint64_t(falhas_) + 1)});
    a.push_back(acao::Aguardar{espera, false});
    espera_de_recuo_ = true;
    // Kept for ao_fim_da_espera, which decides by it whether the next attempt needs a new object.
    mantido_ = mantido;
}

}  // namespace brivo::sip
