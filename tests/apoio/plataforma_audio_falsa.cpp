#include "apoio/plataforma_audio_falsa.hpp"

#include <algorithm>

namespace brivo::testes {

using midia::Direcao;

namespace {
int indice(Direcao d) { return d == Direcao::captura ? 0 : 1; }
}  // namespace

FluxoFalso::FluxoFalso(PlataformaAudioFalsa& dona, Direcao direcao, midia::ConfiguracaoFluxo configuracao,
                       std::shared_ptr<midia::RetornosFluxo> retornos, std::optional<std::string> erro_iniciar)
    : dona_(dona), direcao_(direcao), configuracao_(configuracao), retornos_(std::move(retornos)),
      erro_iniciar_(std::move(erro_iniciar)) {
    std::lock_guard g(dona_.trava);
    dona_.fluxos_.push_back(this);
}

FluxoFalso::~FluxoFalso() {
    {
        std::lock_guard g(dona_.trava);
        std::erase(dona_.fluxos_, this);
    }
    std::lock_guard l(laco_);
    retornos_.reset();
}

void FluxoFalso::capturar(std::span<const float> dados) {
    std::lock_guard l(laco_);
    retornos_->capturado(dados);
}
void FluxoFalso::capturar(std::span<const std::int16_t> dados) {
    std::lock_guard l(laco_);
    retornos_->capturado(dados);
}
void FluxoFalso::tocar(std::span<float> dados) {
    std::lock_guard l(laco_);
    retornos_->preencher(dados);
}
void FluxoFalso::tocar(std::span<std::int16_t> dados) {
    std::lock_guard l(laco_);
    retornos_->preencher(dados);
}

nucleo::Resultado<void> FluxoFalso::iniciar() {
    if (erro_iniciar_) return nucleo::falha(*erro_iniciar_);
    iniciado_ = true;
    return {};
}

std::shared_ptr<PlataformaAudioFalsa> PlataformaAudioFalsa::com_padroes(midia::ConfiguracaoFluxo entrada,
                                                                       midia::ConfiguracaoFluxo saida) {
    auto p = std::make_shared<PlataformaAudioFalsa>();
    p->lista[0] = {{{"mic", "Microfone interno"}, entrada}};
    p->lista[1] = {{{"alto", "Alto-falantes"}, saida}};
    p->padrao[0] = p->lista[0][0].dispositivo;
    p->padrao[1] = p->lista[1][0].dispositivo;
    return p;
}

std::optional<std::vector<midia::Dispositivo>> PlataformaAudioFalsa::dispositivos(Direcao direcao) {
    std::lock_guard g(trava);
    if (lista_recusada[indice(direcao)]) return std::nullopt;
    std::vector<midia::Dispositivo> r;
    for (const auto& d : lista[indice(direcao)]) r.push_back(d.dispositivo);
    return r;
}

std::optional<midia::Dispositivo> PlataformaAudioFalsa::dispositivo_padrao(Direcao direcao) {
    std::lock_guard g(trava);
    return padrao[indice(direcao)];
}

nucleo::Resultado<midia::ConfiguracaoFluxo> PlataformaAudioFalsa::configuracao_padrao(const midia::Dispositivo& d,
                                                                                    Direcao direcao) {
    std::lock_guard g(trava);
    for (const auto& f : lista[indice(direcao)]) {
        if (f.dispositivo.id != d.id) continue;
        if (f.erro_configuracao) return nucleo::falha(*f.erro_configuracao);
        return f.configuracao;
    }
    return nucleo::falha("dispositivo não encontrado");
}

nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> PlataformaAudioFalsa::criar_fluxo(
    const midia::Dispositivo& d, Direcao direcao, const midia::ConfiguracaoFluxo& configuracao,
    std::shared_ptr<midia::RetornosFluxo> retornos, midia::LacoAudio*) {
    if (ao_criar) ao_criar();
    std::optional<std::string> erro_iniciar;
    {
        std::lock_guard g(trava);
        ultimo_aberto_[indice(direcao)] = d.id;
        for (const auto& f : lista[indice(direcao)]) {
            if (f.dispositivo.id != d.id) continue;
            if (f.erro_criar) return nucleo::falha(*f.erro_criar);
            erro_iniciar = f.erro_iniciar;
        }
    }
    if (configuracao.canais == 0 || configuracao.taxa == 0)
        return nucleo::falha(midia::ErroFluxo{false, "configuração inválida"});
    return std::unique_ptr<midia::FluxoAudio>(
        std::make_unique<FluxoFalso>(*this, direcao, configuracao, std::move(retornos), std::move(erro_iniciar)));
}

FluxoFalso* PlataformaAudioFalsa::fluxo(Direcao direcao) {
    std::lock_guard g(trava);
    for (auto it = fluxos_.rbegin(); it != fluxos_.rend(); ++it)
        if ((*it)->direcao() == direcao) return *it;
    return nullptr;
}

std::size_t PlataformaAudioFalsa::vivos() {
    std::lock_guard g(trava);
    return fluxos_.size();
}

std::optional<std::string> PlataformaAudioFalsa::ultimo_aberto(Direcao direcao) {
    std::lock_guard g(trava);
    return ultimo_aberto_[indice(direcao)];
}

}  // namespace brivo::testes
